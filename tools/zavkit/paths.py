"""Where the player under test and the tree it came from are, and where tests leave files for
people to look at."""

import os
from pathlib import Path

_ROOT = Path(__file__).resolve().parents[2]


def source_dir():
    return Path(os.environ.get("ZAV_SOURCE_DIR", _ROOT))


def build_dir():
    return Path(os.environ.get("ZAV_BUILD_DIR", _ROOT / "build" / "debug"))


def player_path():
    return build_dir() / "zavuveraz"


def graphs_path():
    return build_dir() / "zavuveraz-graphs"


def player_has_hooks():
    """Whether the player under test was built with the hooks only tests use (ZAV_TEST_HOOKS):
    $ZAV_TEST_HOOKS (1 or 0) when set, else what the build's CMake cache says."""
    if "ZAV_TEST_HOOKS" in os.environ:
        return os.environ["ZAV_TEST_HOOKS"] == "1"
    try:
        cache = (build_dir() / "CMakeCache.txt").read_text(errors="replace")
    except OSError:
        return False
    return any(line.split("=", 1)[1].strip().upper() in ("ON", "1", "TRUE", "YES")
               for line in cache.splitlines() if line.startswith("ZAV_TEST_HOOKS:"))


def artifact_dir():
    """Where tests leave files for people to look at: ZAV_ARTIFACT_DIR when set (a user who may
    not write in the build tree), else the build folder."""
    return Path(os.environ.get("ZAV_ARTIFACT_DIR") or build_dir())
