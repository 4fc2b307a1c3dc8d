"""The load watchdog: re-requests of the console while its first page does not finish loading.

The sandbox's log times and time.monotonic() read the same clock (CLOCK_MONOTONIC). The build's
watchdog spacing (WATCHDOG_SPACING: 2.5 s in release builds, shorter in the sandbox build) sets
the pace.
"""

import time
import unittest

from zel_e2e import (MAIN_TITLE, WATCHDOG_SPACING, Program, page_reports, requests, reset_sandbox,
                     set_mode, wait_window)

ROUNDS = 4
# Four rounds, and time for the last re-request and its log entry.
ALL_ROUNDS = ROUNDS * WATCHDOG_SPACING + 2.5


class LoadWatchdogTest(unittest.TestCase):
    def setUp(self):
        reset_sandbox()
        self.app = Program()

    def tearDown(self):
        self.app.stop()
        reset_sandbox()

    def run_for(self, seconds):
        self.app.start()
        wait_window(MAIN_TITLE, timeout=20)
        time.sleep(max(0.0, self.app.started_at + seconds - time.monotonic()))
        self.assertTrue(self.app.running(), self.app.output())
        return [r["t"] - self.app.started_at for r in requests(path="/")]

    def test_console_that_never_loads_is_requested_four_more_times(self):
        set_mode(console_never_loads=True)
        times = self.run_for(ALL_ROUNDS)
        self.assertEqual(len(times), 1 + ROUNDS, f"request times after start: {times}")
        # The watchdog starts with the main window, a little after the process.
        self.assertGreaterEqual(times[1], WATCHDOG_SPACING - 0.1)
        self.assertLess(times[1], WATCHDOG_SPACING + 2.0)
        gaps = [b - a for a, b in zip(times[1:], times[2:])]
        for gap in gaps:
            self.assertAlmostEqual(gap, WATCHDOG_SPACING, delta=0.4, msg=f"gaps {gaps}")

    def test_console_whose_loads_fail_is_requested_four_more_times(self):
        # Each failed load ends in the program's page for a console it cannot reach, which counts
        # as no console page either.
        set_mode(console_drops=True)
        times = self.run_for(ALL_ROUNDS)
        self.assertEqual(len(times), 1 + ROUNDS, f"request times after start: {times}")
        self.assertEqual(page_reports("/"), [])

    def test_console_that_loads_is_requested_once(self):
        times = self.run_for(ALL_ROUNDS)
        self.assertTrue(page_reports("/"))
        self.assertEqual(len(times), 1, f"request times after start: {times}")


if __name__ == "__main__":
    unittest.main()
