"""The Debian package from outside: the one the package.build entry made from the release build,
checked with Debian's own tools, and its programs, unpacked into a folder of their own, playing the
demo stream as an installed player would."""

import ctypes
import gzip
import hashlib
import io
import os
import re
import struct
import subprocess
import sys
import signal
import tarfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

# The end-to-end tests' fixtures start the X server, the sound server and the stream server; they
# put the kit (tools/zavkit) on the path.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from conftest import screen, sound, streams  # noqa: E402,F401 (fixtures)
from zavkit.paths import source_dir  # noqa: E402
from zavkit.player import Player, play, wait_pattern  # noqa: E402
from zavkit.sound import wait_tone  # noqa: E402
from zavkit.waits import DEFAULT_TIMEOUT, wait_until  # noqa: E402

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# What decodebin picks for the formats that ASF streams carry; the program never names them.
ASF_DECODERS = ("avdec_wmv1", "avdec_wmv2", "avdec_wmv3", "avdec_wmav1", "avdec_wmav2")


def run(command, **kwargs):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True,
                          timeout=300, **kwargs)


@pytest.fixture(scope="module")
def deb():
    debs = sorted(Path(os.environ["ZAV_PACKAGE_DIR"]).glob("zavuveraz_*.deb"))
    assert len(debs) == 1, f"expected one package, found {debs}"
    return debs[0]


@pytest.fixture(scope="module")
def unpacked(deb, tmp_path_factory):
    root = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True, timeout=DEFAULT_TIMEOUT)
    return root


def only_file(folder, pattern):
    found = sorted(folder.glob(pattern))
    assert len(found) == 1, f"expected one {pattern} in {folder}, found {found}"
    return found[0]


def desktop_key(entry, key):
    return re.search(rf"^{key}=(.*)$", entry.read_text(), re.M).group(1)


def entry_list(entry, key):
    return desktop_key(entry, key).rstrip(";").replace(",", ";").split(";")


def png_size(path):
    data = path.read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    return struct.unpack(">II", data[16:24])


def test_lintian_finds_neither_errors_nor_warnings(deb):
    result = run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", deb])
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_desktop_entry_and_software_centre_description_validate_and_agree(unpacked):
    share = unpacked / "usr/share"
    entry = only_file(share / "applications", "*.desktop")
    metainfo = only_file(share / "metainfo", "*.metainfo.xml")
    for command in (["desktop-file-validate", entry], ["appstreamcli", "validate", "--no-net", metainfo]):
        result = run(command)
        assert result.returncode == 0, result.stdout + result.stderr

    # Software centres find the application by the entry's file name, and menus its icon by name.
    component = ElementTree.parse(metainfo).getroot()
    assert component.findtext("launchable") == entry.name
    assert f"{component.findtext('id')}.metainfo.xml" == metainfo.name
    assert sorted(e.text for e in component.iter("mediatype")) == sorted(
        desktop_key(entry, "MimeType").rstrip(";").split(";"))
    # mms:// links come as URLs, which a file code (%f) would not take.
    assert re.search(r" %[uU]$", desktop_key(entry, "Exec")), desktop_key(entry, "Exec")
    # KDE hands the player these links instead of downloading them first.
    assert {"mms", "mmsh"} <= set(entry_list(entry, "X-KDE-Protocols"))
    icon = desktop_key(entry, "Icon")
    for size in ICON_SIZES:
        assert png_size(share / f"icons/hicolor/{size}x{size}/apps/{icon}.png") == (size, size)
    assert (share / f"icons/hicolor/scalable/apps/{icon}.svg").is_file()


SHARED_MIME = Path("/usr/share/mime")
# The files the player plays or follows, as file managers name them.
OWN_GLOBS = ("*.asf", "*.wmv", "*.wma", "*.asx", "*.wvx", "*.wax")


def test_the_entry_claims_the_canonical_type_of_every_file_it_plays_and_only_known_types(unpacked):
    """File managers look up the canonical type of a file, so an entry that claims only an alias
    is never offered; an alias is worth claiming where someone sends it: shared-mime-info's own,
    and the types web servers send (Debian's media-types list, as Apache's)."""
    entry = only_file(unpacked / "usr/share/applications", "*.desktop")
    claimed = [t for t in entry_list(entry, "MimeType") if not t.startswith("x-scheme-handler/")]
    aliases = dict(line.split() for line in (SHARED_MIME / "aliases").read_text().splitlines())
    served = {line.split()[0] for line in Path("/etc/mime.types").read_text().splitlines()
              if line.strip() and not line.startswith("#")}
    unknown = [t for t in claimed
               if t not in aliases and t not in served and not (SHARED_MIME / f"{t}.xml").is_file()]
    assert not unknown, f"neither a type of shared-mime-info nor one servers send: {unknown}"
    globs = {}
    for line in (SHARED_MIME / "globs2").read_text().splitlines():
        if not line.startswith("#"):
            _, mime_type, pattern = line.split(":")[:3]
            globs.setdefault(pattern, mime_type)
    missing = {pattern: globs[pattern] for pattern in OWN_GLOBS if globs[pattern] not in claimed}
    assert not missing, f"canonical types not claimed: {missing}"


def data_members(deb):
    tar = run_bytes(["dpkg-deb", "--fsys-tarfile", deb])
    with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
        return archive.getmembers()


def run_bytes(command):
    return subprocess.run([str(part) for part in command], capture_output=True, check=True, timeout=300).stdout


def test_folders_are_0755_and_files_0644_or_0755_though_packed_under_umask_077(deb):
    members = data_members(deb)
    wrong = {m.name: oct(m.mode) for m in members
             if (m.isdir() and m.mode != 0o755) or (m.isfile() and m.mode not in (0o644, 0o755))}
    assert members and not wrong, wrong
    assert {m.name: oct(m.mode) for m in members if "/bin/" in m.name} == {
        "./usr/bin/zavuveraz": oct(0o755), "./usr/bin/zavuveraz-graphs": oct(0o755)}


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def test_a_second_packing_under_another_umask_gave_the_same_bytes(deb):
    assert sha256(only_file(deb.parent / "again", "zavuveraz_*.deb")) == sha256(deb)


def test_the_version_has_a_debian_revision_and_control_and_changelog_agree(deb, unpacked):
    fields = dict(re.findall(r"^([\w-]+): (.*)$", run(["dpkg-deb", "-f", deb]).stdout, re.M))
    assert re.fullmatch(r"\d+\.\d+\.\d+-\d+", fields["Version"]), fields["Version"]
    changelog = gzip.decompress((unpacked / "usr/share/doc/zavuveraz/changelog.Debian.gz").read_bytes()).decode()
    assert changelog.startswith(f"zavuveraz ({fields['Version']}) "), changelog.splitlines()[0]
    assert re.search(rf"^ -- {re.escape(fields['Maintainer'])}  ", changelog, re.M), changelog
    metainfo = ElementTree.parse(only_file(unpacked / "usr/share/metainfo", "*.metainfo.xml")).getroot()
    assert fields["Homepage"] == metainfo.find("url[@type='homepage']").text


def element_plugins():
    """Element name -> the name of the plugin that holds it, for every element of this machine."""
    listing = run(["gst-inspect-1.0"]).stdout
    return {m.group(2): m.group(1) for m in re.finditer(r"^([\w-]+):\s+([\w-]+):", listing, re.M)}


def plugin_packages(plugins):
    """Plugin name -> the Debian package that ships its file (libgst<name>.so) on this machine."""
    owners = run(["dpkg-query", "-S", *[f"*/gstreamer-1.0/libgst{plugin}.so" for plugin in plugins]]).stdout
    found = {}
    for line in owners.splitlines():
        package, path = line.split(": ", 1)
        found[re.search(r"libgst(.+)\.so$", path).group(1)] = package.split(":")[0]
    return found


def elements_the_program_names(known):
    """Every element in `known` that the sources name in a string literal."""
    named = set()
    for source in (source_dir() / "platform").rglob("*.cpp"):
        named |= set(re.findall(r'"([a-z0-9_]+)"', source.read_text(errors="replace")))
    return sorted(named & set(known))


def test_the_dependencies_name_the_package_of_every_element_the_player_creates(deb):
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
    depended = {re.match(r"\s*([\w.+-]+)", alternative).group(1)
                for alternative in re.split(r"[,|]", depends)}
    plugins = element_plugins()
    elements = elements_the_program_names(plugins)
    assert {"asfdemux", "pulsesink", "alsasink", "decodebin"} <= set(elements), elements
    packages = plugin_packages({plugins[element] for element in [*elements, *ASF_DECODERS]})
    missing = {}
    for element in [*elements, *ASF_DECODERS]:
        package = packages.get(plugins[element])
        assert package, f"no installed package ships {element}"
        if package not in depended:
            missing[element] = package
    assert not missing, f"Depends ({depends.strip()}) lacks the packages of {missing}"


def test_the_unpacked_player_plays_the_demo_stream_and_its_graphs_tool_lists_it(unpacked, screen, sound, streams):
    player = Player(screen, path=unpacked / "usr/bin/zavuveraz", pulse=sound).start()
    try:
        window = player.shown_window()
        # Desktops tie the window to the menu's entry, and so to its name and icon, by this.
        entry = only_file(unpacked / "usr/share/applications", "*.desktop")
        assert desktop_key(entry, "StartupWMClass") in window.get_wm_class()
        # GNOME and KDE find the entry by its name on the window.
        for name in ("_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"):
            shown = run(["xprop", "-id", window.id, name], env=screen.env()).stdout.strip()
            assert shown == f'{name}(UTF8_STRING) = "{entry.stem}"', shown
        play(player, window, streams.url())
        wait_pattern(player, window)
        wait_tone(sound)
        listed = run([unpacked / "usr/bin/zavuveraz-graphs"],
                     env=dict(os.environ, XDG_RUNTIME_DIR=player.runtime_dir))
        assert listed.returncode == 0, listed.stderr
        assert re.fullmatch(rf"FilterGraph [0-9A-F]{{16}} pid {player.process.pid:X}\n", listed.stdout), listed.stdout
    finally:
        player.stop()


class Adopted:
    """A program the test did not start but became the parent of (as the subreaper of a launcher
    that left it behind): polled and reaped like a child of its own."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None and os.waitpid(self.pid, os.WNOHANG)[0]:
            self.returncode = 0
        return self.returncode


PR_SET_CHILD_SUBREAPER = 36


def launched_players(screen, path):
    """The pids of the viewable windows' programs that run `path`."""
    found = set()
    for window in screen.windows():
        pid = Player.running(screen, Adopted(0))._pid_of(window)
        try:
            if pid and Path(f"/proc/{pid}/exe").resolve() == path.resolve():
                found.add(pid)
        except OSError:
            pass
    return found


def test_the_desktop_opens_a_saved_playlist_with_the_player_and_it_plays(unpacked, screen, sound, streams, tmp_path):
    """As a file manager does with a .asx a browser downloaded: gio finds the file's type and the
    entry that takes it (the user's choice among the entries that claim the type) and starts the
    entry's command with the file's URL."""
    entry = only_file(unpacked / "usr/share/applications", "*.desktop")
    config = tmp_path / "config"
    config.mkdir()
    (config / "mimeapps.list").write_text(f"[Default Applications]\naudio/x-ms-asx={entry.name}\n")
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    saved = tmp_path / "Downloads" / "stream.asx"
    saved.parent.mkdir()
    saved.write_text(f'<ASX version="3.0"><Entry><Ref href="{streams.url()}"/></Entry></ASX>\n')
    env = screen.env(XDG_DATA_DIRS=f"{unpacked / 'usr/share'}:/usr/share", XDG_DATA_HOME=str(tmp_path / "data"),
                     XDG_CONFIG_HOME=str(config), XDG_RUNTIME_DIR=str(runtime), LANG="C.UTF-8", LC_ALL="C.UTF-8",
                     PATH=f"{unpacked / 'usr/bin'}:{os.environ['PATH']}", QT_QPA_PLATFORM="xcb", **sound.env())
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    try:
        # The player keeps gio's output open: a file, not a pipe to wait for the end of.
        with open(tmp_path / "output", "w") as output:
            opened = subprocess.run(["gio", "open", str(saved)], env=env, stdout=output, stderr=subprocess.STDOUT,
                                    timeout=DEFAULT_TIMEOUT)
        assert opened.returncode == 0, (tmp_path / "output").read_text()
        pids = wait_until(lambda: launched_players(screen, unpacked / "usr/bin/zavuveraz"),
                          what="the player gio started")
    finally:
        libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
    assert len(pids) == 1, pids
    player = Player.running(screen, Adopted(pids.pop()))
    try:
        wait_pattern(player, player.shown_window())
        wait_tone(sound)
    finally:
        os.kill(player.process.pid, signal.SIGTERM)
        wait_until(lambda: player.process.poll() is not None, what="the player to end")
