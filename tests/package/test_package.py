"""The Debian package from outside: the one the package.build entry made from the release build,
checked with Debian's own tools, and its programs, unpacked into a folder of their own, playing the
demo stream as an installed player would."""

import os
import re
import struct
import subprocess
import sys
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
from zavkit.waits import DEFAULT_TIMEOUT  # noqa: E402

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
    icon = desktop_key(entry, "Icon")
    for size in ICON_SIZES:
        assert png_size(share / f"icons/hicolor/{size}x{size}/apps/{icon}.png") == (size, size)
    assert (share / f"icons/hicolor/scalable/apps/{icon}.svg").is_file()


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
        play(player, window, streams.url())
        wait_pattern(player, window)
        wait_tone(sound)
        listed = run([unpacked / "usr/bin/zavuveraz-graphs"],
                     env=dict(os.environ, XDG_RUNTIME_DIR=player.runtime_dir))
        assert listed.returncode == 0, listed.stderr
        assert re.fullmatch(rf"FilterGraph [0-9A-F]{{16}} pid {player.process.pid:X}\n", listed.stdout), listed.stdout
    finally:
        player.stop()
