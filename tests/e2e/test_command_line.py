"""The command line from outside: a URL given to the player plays once its window shows, --help and
--version answer without any window (for the player and the graphs tool), a mistake is one line and
exit code 2; and what a user at a terminal and the sound server learn from a running player: the
decoder that is missing and its package, the sound stream's role and owner."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from zavkit.outside import describe_graph, graph_entries
from zavkit.paths import graphs_path, player_path
from zavkit.pictures import is_black
from zavkit.player import area_pixels, moving, press_play, wait_pattern
from zavkit.sound import wait_tone
from zavkit.third_party import make_clip
from zavkit.waits import DEFAULT_TIMEOUT, wait_until
from zavkit.xserver import created_windows

PROGRAMS = {"zavuveraz": player_path, "zavuveraz-graphs": graphs_path}


def the_one_entry(player):
    entries = graph_entries(player)
    return entries[0] if len(entries) == 1 else None


def wait_description(player, test, what, timeout=DEFAULT_TIMEOUT):
    """Waits until the player's one graph has a description for which `test` holds; returns it."""
    def described():
        entry = the_one_entry(player)
        text = describe_graph(player, entry, gone_ok=True) if entry else None
        return (entry, text) if text and test(text) else None
    return wait_until(described, timeout, interval=0.2, what=what)


@pytest.mark.parametrize("scheme", ["http", "mms"])
def test_a_url_on_the_command_line_plays_without_a_click(start_player, streams, sound, scheme):
    url = streams.url().replace("http://", f"{scheme}://")
    player, window = start_player(args=[url])
    wait_pattern(player, window)
    assert moving(player, window), "the picture stands still"
    wait_tone(sound)
    assert player.dialogs() == []


@pytest.mark.hooks
def test_the_url_plays_through_the_buttons_own_press_once(start_player, streams, sound, tmp_path):
    log = tmp_path / "handlers"
    player, window = start_player(args=[streams.url()], env={"ZAV_TEST_HANDLER_LOG": str(log)})
    wait_pattern(player, window)
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    assert log.read_text().split() == ["btnPlayClick", "FormClose"]


def test_a_file_path_plays_as_its_file_url(start_player, sound, tmp_path):
    """A path relative to the player's working folder, climbing out of it, with a blank and a "#",
    which would end a URL's path unescaped."""
    clip = tmp_path / "a clip #1.asf"
    shutil.copyfile(make_clip(tmp_path / "made.asf", video="wmv2", audio="wmav2", seconds=40, gop_seconds=2.0), clip)
    player, window = start_player(args=[os.path.relpath(clip)])
    wait_pattern(player, window)
    wait_tone(sound)


# Playlists saved on this machine, as a browser's download or a mail leaves them: (file name, text
# with {url} for the stream and {file} for a file of this machine, whether it plays, how many
# entries are refused).
LOCAL_LISTS = [
    ("list.asx", '<ASX version="3.0"><Entry><Ref href="{url}"/></Entry></ASX>\n', True, 0),
    ("list.wvx", "[Reference]\nRef1=file://{file}\nRef2={url}\n", True, 1),
    ("list.wax", '<asx><entry><ref href="file://{file}"/></entry><entry><ref href="clip.asf"/></entry></asx>\n',
     False, 2),
]


@pytest.mark.parametrize("name, text, plays, refused", LOCAL_LISTS)
def test_a_playlist_saved_here_plays_its_network_entries_only(start_player, streams, sound, tmp_path,
                                                             name, text, plays, refused):
    listed = tmp_path / name
    listed.write_text(text.format(url=streams.url(), file=tmp_path / "clip.asf"))
    player, window = start_player(args=[str(listed)])
    if plays:
        wait_pattern(player, window)
        wait_tone(sound)
    else:
        # The reader said why before the graph ran without it.
        wait_description(player, lambda text: "State: running" in text, "the graph to run")
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    lines = [line for line in player.stderr.splitlines() if " refused: " in line]
    assert len(lines) == refused, player.stderr[-2000:]
    assert all(line.startswith(f"zavuveraz: playlist {listed}: entry ") for line in lines), lines
    assert ("cannot open the stream" in player.stderr) != plays, player.stderr[-2000:]


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("option", ["--help", "--version"])
def test_help_and_version_answer_on_stdout_without_a_window(screen, tmp_path, program, option):
    path = str(PROGRAMS[program]())
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=str(tmp_path))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    # Without any display: the answer needs none.
    bare = subprocess.run([path, option], env=env, capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
    assert (bare.returncode, bare.stderr) == (0, ""), bare
    if option == "--version":
        assert re.fullmatch(rf"{program} \d+(\.\d+)+\n", bare.stdout), bare.stdout
    else:
        assert bare.stdout.lower().startswith(f"usage: {program}"), bare.stdout
        assert "--version" in bare.stdout
    # With one, nothing shows on it, not even for a moment.
    shown, created = created_windows(screen, [path, option], dict(env, DISPLAY=screen.name))
    assert (shown.returncode, shown.stdout, created) == (0, bare.stdout, []), (shown, created)


@pytest.mark.parametrize("program", PROGRAMS)
def test_an_unknown_option_is_one_line_and_exit_code_2(tmp_path, program):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=str(tmp_path))
    env.pop("DISPLAY", None)
    result = subprocess.run([str(PROGRAMS[program]()), "--bogus"], env=env, capture_output=True, text=True,
                            timeout=DEFAULT_TIMEOUT)
    assert result.returncode == 2, result
    assert result.stdout == ""
    assert result.stderr == f'{program}: unknown option "--bogus" (see {program} --help)\n'


def test_without_the_video_decoder_one_line_per_press_names_it_and_the_sound_plays(start_player, streams, sound):
    """As on a machine without gstreamer1.0-libav's video decoder: the sound plays, the area stays
    black, no box opens, and the graphs tool shows what is missing."""
    player, window = start_player(args=[streams.url()], env={"GST_PLUGIN_FEATURE_RANK": "avdec_wmv2:0"})
    wait_tone(sound)
    _, description = wait_description(player, lambda text: "Missing:" in text, "the graph to say what is missing")
    assert "State: running" in description
    rect, pixels = area_pixels(player, window)
    assert is_black(pixels, rect)
    assert player.dialogs() == []

    # The second graph is told by its play request: its entry may carry the first one's name, as
    # a graph's name is its address, which a new graph may get once the old one has gone.
    plays = streams.plays()
    press_play(player, window)
    wait_until(lambda: streams.plays() > plays, what="the second graph's play request")
    wait_description(player, lambda text: "Missing:" in text and "State: running" in text, "the second graph to run")
    wait_tone(sound)
    assert player.dialogs() == []
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    lines = [line for line in player.stderr.splitlines() if "missing" in line]
    expected = ("zavuveraz: no decoder for the video stream (WMV2): GStreamer's avdec_wmv2 is missing "
                "(Debian package gstreamer1.0-libav)")
    assert lines == [expected, expected], player.stderr[-2000:]


def sink_input_properties(sound):
    result = subprocess.run(["pactl", "list", "sink-inputs"], env=dict(os.environ, **sound.env()),
                            capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
    assert result.returncode == 0, result.stderr
    return dict(re.findall(r'^\s+([\w.]+) = "(.*)"$', result.stdout, re.MULTILINE))


def test_the_sound_server_sees_a_video_players_stream(start_player, streams, sound):
    player, window = start_player(args=[streams.url()])
    wait_tone(sound)
    properties = sink_input_properties(sound)
    assert properties.get("media.role") == "video", properties
    assert properties.get("application.name") == "Zavuveraz", properties
    assert properties.get("application.icon_name") == "zavuveraz", properties


def test_gstreamers_dump_folder_gets_the_playing_pipeline(start_player, streams, sound, tmp_path):
    """GST_DEBUG_DUMP_DOT_DIR, which the README gives for a black picture, gets the pipeline as a
    Graphviz file once it plays, with the demuxer and the sinks in it."""
    dumps = tmp_path / "dot"
    dumps.mkdir()
    os.chmod(dumps, 0o777)
    player, window = start_player(args=[streams.url()], env={"GST_DEBUG_DUMP_DOT_DIR": str(dumps)})
    wait_pattern(player, window)
    def written():  # a whole file: GStreamer may still be writing the one found
        for dump in sorted(dumps.glob("*zavuveraz-playing.dot")):
            text = dump.read_text(errors="replace")
            if text.startswith("digraph") and text.rstrip().endswith("}"):
                return text
        return None
    text = wait_until(written, DEFAULT_TIMEOUT, interval=0.2, what="a Graphviz file of the playing pipeline")
    assert "asfdemux" in text.lower() and "pulsesink" in text.lower(), text[:2000]


def test_the_debug_categories_tell_one_plays_graph_and_picture(start_player, streams, tmp_path):
    """The README's GST_DEBUG line for a black picture: zavgraph tells each filter, connection
    (with its type, and the refusal that puts a decoder in), state change asked and reached, and
    the filters removed at the end; zavxrendersink the display, the format and size, the pool's
    pictures and the area the picture is laid in. Each line names the pipeline or element."""
    log = tmp_path / "gst.log"
    player, window = start_player(args=[streams.url()], env={
        "GST_DEBUG": "zavgraph:5,zavxrendersink:5", "GST_DEBUG_NO_COLOR": "1", "GST_DEBUG_FILE": str(log)})
    wait_pattern(player, window)
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    text = log.read_text(errors="replace")
    expected = [
        r'zavgraph .*<pipeline\d+> added filter "WMASFReader" \(',
        r'zavgraph .*<pipeline\d+> added filter "VideoWindow1" \(',
        r'zavgraph .*<pipeline\d+> added filter "Video Decoder" \(',
        r'zavgraph .*<pipeline\d+> refused to connect "WMASFReader"\.Video -> "VideoWindow1"\.Input '
        r'\(offered video/x-wmv, .*\): There is no common media type between these pins\. \(\$80040207\)',
        r'zavgraph .*<pipeline\d+> connected "WMASFReader"\.Video -> "Video Decoder"\.In: video/x-wmv, ',
        r'zavgraph .*<pipeline\d+> connected "Video Decoder"\.Out -> "VideoWindow1"\.Input: video/x-raw',
        r'zavgraph .*<pipeline\d+> connected "Audio Decoder"\.Out -> "Default Audio Render"\..+: audio/x-raw',
        r'zavgraph .*<pipeline\d+> asked for PLAYING: ',
        r'zavgraph .*<pipeline\d+> reached PLAYING from PAUSED',
        r'zavgraph .*<pipeline\d+> asked for NULL',
        r'zavgraph .*<pipeline\d+> reached NULL',
        r'zavgraph .*<pipeline\d+> removed filter "VideoWindow1"',
        r'zavxrendersink .*<\w+> X connection to :\d+: (BGRx|xRGB|RGBx|xBGR) pictures, depth 24',
        r'zavxrendersink .*<\w+> negotiated (BGRx|xRGB|RGBx|xBGR) \d+x\d+',
        r'zavxrendersink .*<\w+> offers zavxrenderpool\d+ of one \d+-byte shared-memory picture',
        r'zavxrendersink .*<zavxrenderpool\d+> shared-memory image \d+x\d+, \d+ bytes',
        r'zavxrendersink .*<\w+> resized: ',
        r'zavxrendersink .*<\w+> X connection let go',
    ]
    missing = [pattern for pattern in expected if not re.search(pattern, text)]
    assert not missing, (missing, text[-4000:])


def without_plugins(folder, hidden):
    """Environment for a player whose GStreamer lacks the plugin libraries `hidden`, as on a machine
    without the packages that install them: every other system plugin, and a registry of its own."""
    system = Path(subprocess.run(["pkg-config", "--variable=pluginsdir", "gstreamer-1.0"], capture_output=True,
                                 text=True, check=True).stdout.strip())
    plugins = folder / "plugins"
    plugins.mkdir()
    for library in system.glob("*.so"):
        if library.name not in hidden:
            (plugins / library.name).symlink_to(library)
    return {"GST_PLUGIN_SYSTEM_PATH_1_0": str(plugins), "GST_PLUGIN_PATH_1_0": None, "GST_PLUGIN_PATH": None,
            "GST_REGISTRY_1_0": str(folder / "registry.bin")}


def test_without_the_demuxer_one_line_names_it_and_no_box_opens(start_player, streams, tmp_path):
    plays_before = streams.plays()
    player, window = start_player(args=[streams.url()], env=without_plugins(tmp_path, {"libgstasf.so"}))
    wait_description(player, lambda text: "State: running" in text, "the graph to run")
    assert player.dialogs() == []
    rect, pixels = area_pixels(player, window)
    assert is_black(pixels, rect)
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    assert [line for line in player.stderr.splitlines() if "missing" in line] == [
        "zavuveraz: cannot read ASF streams: GStreamer's asfdemux is missing (Debian package "
        "gstreamer1.0-plugins-ugly)"], player.stderr[-2000:]
    assert streams.plays() == plays_before, "a stream that cannot be read is not worth asking the server for"


def test_without_any_sound_sink_one_line_names_them_and_the_picture_plays(start_player, streams, tmp_path):
    env = without_plugins(tmp_path, {"libgstpulseaudio.so", "libgstalsa.so"})
    player, window = start_player(args=[streams.url()], env=env)
    wait_pattern(player, window)
    assert moving(player, window), "the picture stands still"
    assert player.dialogs() == []
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    assert [line for line in player.stderr.splitlines() if "sound" in line] == [
        "zavuveraz: the sound goes nowhere: GStreamer's pulsesink is missing (Debian package "
        "gstreamer1.0-plugins-good); GStreamer's alsasink is missing (Debian package gstreamer1.0-alsa); "
        "playing on without sound"], player.stderr[-2000:]
