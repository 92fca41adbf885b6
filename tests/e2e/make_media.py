"""Makes the clips the end-to-end tests play into one folder, once per build, so that no test run
encodes them again: python3 make_media.py <folder>. A test whose clip is not there makes its own."""

import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))

from test_interop import CASES, clip_params  # noqa: E402
from zavkit.third_party import clip_name, make_clip  # noqa: E402


def main(folder):
    folder.mkdir(parents=True, exist_ok=True)
    wanted = {clip_name(**clip_params(case)): clip_params(case) for case in CASES}
    for stale in folder.glob("*.asf"):
        if stale.name not in wanted:
            stale.unlink()
    missing = {name: params for name, params in wanted.items() if not (folder / name).is_file()}

    def make(item):
        name, params = item
        partial = folder / (name + ".part")
        make_clip(partial, **params)
        partial.rename(folder / name)

    with ThreadPoolExecutor(max_workers=2) as pool:
        list(pool.map(make, missing.items()))


if __name__ == "__main__":
    main(Path(sys.argv[1]))
