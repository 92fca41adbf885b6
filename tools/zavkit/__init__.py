"""The kit that drives the player from outside, for the end-to-end tests and the bench alike:
private X servers and desktops (xserver, desktop), sound servers and what is heard (sound), the
player's windows, keys and clicks (player), what a picture shows (pictures), servers to play from
(streams), others' servers and encoders from Debian's packages (third_party: VLC, nginx, ffmpeg),
a network's weather between them (weather), the player seen from outside (outside), a private
session bus with recording fakes of the desktop's services and the player's media controls (bus),
bounded waits (waits).

Put the folder above this one (tools/) on sys.path to import it."""
