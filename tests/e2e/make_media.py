"""Makes the clips the end-to-end tests play into one folder, once per build, so that no test run
encodes them again: python3 make_media.py <folder>. A test whose clip is not there makes its own."""

import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from test_interop import CASES, clip_params
from third_party import clip_name, make_clip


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
