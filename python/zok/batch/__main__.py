# SPDX-License-Identifier: BSD-2-Clause
"""python3 -m zok.batch encode|proxies|check ...: see --help."""

import sys

from zok.batch._cli import main

if __name__ == "__main__":
    sys.exit(main())
