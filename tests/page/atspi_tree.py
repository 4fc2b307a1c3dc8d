#!/usr/bin/env python3
"""Prints the accessibility tree of every program on the session's AT-SPI bus, one object a line:
depth, flags (F focusable, S shown), role, name. Run by real_view.py while its view is shown."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import a11y  # noqa: E402

for node in a11y.tree():
    print(node.line())
