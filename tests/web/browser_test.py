"""The built-in pages in a real headless Chromium (driven by Selenium)
against a running simulated board: the file browser lists the drive and
uploads a file, the editor loads code.py, changes it and saves it with
Ctrl-S, the serial-console page shows the program reloading, a line typed
on that page runs at the prompt (the serial console sees it too), and the
code-editor page falls back to the file browser when it cannot reach the
online editor.

Usage: browser_test.py path/to/kestrun-sim   (run by /usr/bin/python3)
"""
import os
import shutil
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_board import AUTH, WebBoard  # noqa: E402

SIM = None
WAIT = 60


def start_browser(profile):
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--user-data-dir=" + profile, "--no-first-run", "--no-proxy-server"):
        options.add_argument(arg)
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    authorise(driver)
    return driver


def authorise(driver):
    """Every request of the current tab's pages (fetches and the web
    socket's upgrade) carries the password, as a browser's do once the user
    has given it."""
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": AUTH}})


class Waiter:
    """WebDriverWait that says, when it gives up, what the page showed and
    what the browser logged."""

    def __init__(self, driver, board):
        self.driver = driver
        self.board = board
        self.wait = WebDriverWait(driver, WAIT)

    def until(self, condition):
        try:
            return self.wait.until(condition)
        except Exception as e:
            status = []
            for element_id in ("status", "state"):
                try:
                    status.append("%s=%r" % (element_id, self.driver.find_element(By.ID, element_id).text))
                except Exception:
                    pass
            try:
                logs = self.driver.get_log("browser")
            except Exception:
                logs = []
            raise AssertionError("timed out at %s; %s; browser log %r; kernel log tail %r" % (
                self.driver.current_url, ", ".join(status), logs, self.board.kernel_log()[-2000:])) from e


class BrowserPages(unittest.TestCase):
    def test_browse_upload_edit_reload_and_type(self):
        profile = tempfile.mkdtemp(prefix="ks-chromium-")
        upload_dir = tempfile.mkdtemp(prefix="ks-upload-")
        upload = os.path.join(upload_dir, "notes.txt")
        with open(upload, "w") as f:
            f.write("uploaded from the browser\n")
        driver = None
        try:
            with WebBoard(SIM, files={"code.py": b'print("program one")\n'}) as board:
                board.read_until(b"program one")
                driver = start_browser(profile)
                wait = Waiter(driver, board)

                # The file browser lists the drive and uploads a file.
                driver.get(board.url("/fs/"))
                wait.until(EC.presence_of_element_located((By.LINK_TEXT, "code.py")))
                self.assertIn("kB used of", driver.find_element(By.ID, "usage").text)
                driver.find_element(By.ID, "upload").send_keys(upload)
                wait.until(EC.presence_of_element_located((By.LINK_TEXT, "notes.txt")))
                self.assertIn("1 uploaded", driver.find_element(By.ID, "status").text)

                # The serial console page, in a tab of its own, connects.
                files_tab = driver.current_window_handle
                driver.switch_to.new_window("tab")
                serial_tab = driver.current_window_handle
                authorise(driver)
                driver.get(board.url("/ks/serial/"))
                wait.until(EC.text_to_be_present_in_element((By.ID, "state"), "connected"))

                # The editor loads code.py, and Ctrl-S saves the change.
                driver.switch_to.window(files_tab)
                driver.get(board.url("/edit/#/code.py"))
                code = wait.until(EC.presence_of_element_located((By.ID, "code")))
                wait.until(lambda d: "program one" in code.get_attribute("value"))
                code.clear()
                code.send_keys('print("program", 2 * 21)')
                code.send_keys(Keys.CONTROL, "s")
                wait.until(EC.text_to_be_present_in_element((By.ID, "status"), "Saved /code.py"))

                # The reload shows on the serial-console page and on the serial console.
                driver.switch_to.window(serial_tab)
                terminal = driver.find_element(By.ID, "terminal")
                wait.until(lambda d: "program 42" in terminal.text)
                board.read_until(b"program 42")
                wait.until(lambda d: "Press any key" in terminal.text)

                # Typing on the page: a key for the prompt, then a line.
                terminal.click()
                terminal.send_keys(Keys.ENTER)
                wait.until(lambda d: terminal.text.rstrip().endswith(">>>"))
                terminal.send_keys("6*7")
                terminal.send_keys(Keys.ENTER)
                wait.until(lambda d: "42\n>>>" in terminal.text)
                board.read_until(b"6*7\r\n42\r\n>>> ")

                # Without the internet the code-editor page offers the board's own file browser.
                driver.get(board.url("/code/"))
                wait.until(EC.visibility_of_element_located((By.ID, "offline")))
                self.assertTrue(driver.find_element(By.ID, "files").get_attribute("href").endswith("/fs/"))
        finally:
            if driver is not None:
                driver.quit()
            shutil.rmtree(profile, ignore_errors=True)
            shutil.rmtree(upload_dir, ignore_errors=True)


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
