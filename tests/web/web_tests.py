#!/usr/bin/env python3
"""The browser visit, as a participant meets it and as an attacker tries it: ventora-web from a
copy of the program folder, headless Chromium, and the rows in the experiment database.

    web_tests.py CLASS      runs one class (ctest runs each as an entry of its own)

The sample configuration's versions and timers are used as shipped; a test lowers MaxTrial
where it needs fewer decisions than fifty (that changes how long a run is, not how a year goes).
"""

import os
import secrets
import signal
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (ARTIFACTS, START_TIMEOUT, WINDOW_TIMEOUT, YEAR_TIMEOUT, Browser,  # noqa: E402
                     HandshakeRefused, ProgramCopy, RawSocket, Timeout, VisitState, WebServer,
                     missing_tools, soon, wait_for)

SIMULATOR = "frmTarnwell"
TAB, ENTER = "\ue004", "\ue007"  # WebDriver's keys
QUESTIONNAIRE = "Tasks1"

# The details a whole visit gives, and the rows the desktop program writes for them.
DETAILS = {"txtAge": "34", "cboMajor": "Physics", "cboEducation": "Masters", "cboRace": "Other",
           "txtOrigin": "Norway", "cboParty": "Independent", "cboNews": "Website"}
SUBJECT_ROW = {"Gender": "Female", "Major": "Physics", "Education": "Masters", "Race": "Other",
               "Country": "Norway", "PoliticalParty": "Independent", "SourceOfNews": "Website"}
ANSWERS = ["The tank kept filling.", "Lower emissions sooner.", "About 8 GtC"]

# Each inside the range the decision before it opens (-14 %..+22 % fossil fuel, -51 %..+55 %
# deforestation), typed as a person types them.
DECISIONS = [("6.88", "1.3"), ("7.5", "1.1"), ("7", "1.2"), ("6.5", "1")]

# Columns of the clock and of the seat: the only ones in which two plays of the same decisions
# may differ.
CLOCK_COLUMNS = {"Date", "Time", "startTime", "endTime", "SubmitClickTime", "Seat"}
RESULT_TABLES = ["datExperimentTrials", "datTrialSummary", "datUserTimesSummary"]


class WebTest(unittest.TestCase):
    """A copy of the program folder and its server for each test, and browsers on demand."""

    needs_browser = True

    def setUp(self):
        missing = missing_tools() if self.needs_browser else []
        if missing:
            self.skipTest("the browser tests need these, which are not installed: " +
                          ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        self.artifacts = ARTIFACTS / self.id().split(".", 1)[1]
        import shutil
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.copy = ProgramCopy()
        self.server = None
        self.browsers = []

    def tearDown(self):
        # The screens at the end are kept whether or not the test failed.
        for browser in self.browsers:
            try:
                browser.screenshot(f"{browser.label}-at-the-end")
            except Exception:
                pass
            browser.quit()
        problems = []
        if self.server:
            code = self.server.stop()
            if code != 0:
                problems.append(f"ventora-web ended with {code} after SIGTERM")
            try:
                wait_for(lambda: not self.copy.visits(), 10, "the visits to end")
            except Timeout:
                problems.append(f"ventora-web-visit outlived the server: {self.copy.visits()}")
            (self.artifacts / "ventora-web.stderr.txt").write_text(self.server.errors())
        if problems:
            for pid in self.copy.processes():
                os.kill(pid, signal.SIGKILL)
        self.copy.remove()
        if problems:
            raise AssertionError("; ".join(problems))

    def start_server(self, *arguments):
        self.server = WebServer(self.copy, *arguments)
        return self.server

    def browser(self, width=1280, height=800, label=None):
        browser = Browser(width, height, self.artifacts, label or f"browser{len(self.browsers) + 1}")
        self.browsers.append(browser)
        return browser

    # -- the database

    def year_ended(self, login, year):
        return self.copy.count(
            "SELECT * FROM datExperimentTrials WHERE Subject = '%s' AND Trial = %d AND "
            "eventType = 'After Cost Calculation'" % (login, year)) >= 1

    def wait_year_end(self, login, year, timeout=YEAR_TIMEOUT):
        wait_for(lambda: self.year_ended(login, year), timeout,
                 f"year {year} of {login} to end", interval=0.3)

    def last_year(self, login):
        rows = self.copy.query("SELECT MAX(Trial) AS n FROM datExperimentTrials "
                               f"WHERE Subject = '{login}'")
        return int(rows[0]["n"] or 0)

    # -- the visit, as a participant goes through it

    def log_in(self, b, login, version, shots=False):
        """The login form by keyboard: the login, Tab, the version typed over the selected one,
        Enter (the form's default button). The splash screen comes first."""
        wait_for(lambda: {"frmSplash", "frmLogin"} & set(b.shown_forms()), START_TIMEOUT,
                 f"the splash screen or the login form ({b.safe_describe()})")
        if shots and b.shows("frmSplash"):
            b.screenshot("01-splash")
        b.wait_form("frmLogin", START_TIMEOUT)
        if shots:
            b.screenshot("02-login")
        # As on the desktop, the login box has the focus as the form opens, and Tab selects
        # the version box's text, so the version typed replaces it. A failure is told, and the
        # visit goes on by clicks, Ctrl+A and typing, each step seen done.
        with self.subTest(check="the focus in the login box as the form opens"):
            wait_for(lambda: b.focused() == ["frmLogin", "txtName"], 5,
                     "the focus in the login box")
        if b.focused() == ["frmLogin", "txtName"]:
            b.keys(login)
        if not soon(lambda: b.text("frmLogin", "txtName") == login):
            self.type_into(b, "frmLogin", "txtName", login)
        b.keys(TAB)
        version_selected = lambda: b.selection() == (0, len(b.text("frmLogin", "cboVersion")))
        with self.subTest(check="Tab into the version box selects its text"):
            wait_for(version_selected, 5, f"the version's text selected, not {b.selection()}")
        if version_selected():
            b.keys(version)
        if not soon(lambda: b.text("frmLogin", "cboVersion") == version):
            self.type_into(b, "frmLogin", "cboVersion", version)
        b.keys(ENTER)

    def fill_in_details(self, b, shots=False):
        """The details form by clicks and typing, then Begin."""
        b.wait_form("frmNewSubject")
        if shots:
            b.screenshot("03-details")
        b.click("frmNewSubject", "optFemale")
        self.fill(b, "frmNewSubject", DETAILS.items())
        b.click("frmNewSubject", "btnBegin")

    def read_instructions(self, b, shots=False, check=None):
        """The eight pages by their ">" button, then Continue, which starts the demonstration
        and shows the message before the simulator."""
        b.wait_form("frmInstructions")
        for page in range(1, 9):
            time.sleep(0.3)  # a glance at the page
            if shots:
                b.screenshot(f"04-page{page}")
            if check:
                check(f"page{page}")
            if page < 8:
                b.click("frmInstructions", "cmdRight")
            else:
                b.click("frmInstructions", "cmdContinue")
        return b.wait_message()

    def look_at_demonstration(self, b, shots=False):
        """The demonstration plays its years in a panel of the page, its own visit."""
        from selenium.webdriver.common.by import By
        frame = wait_for(lambda: b.driver.find_element(By.CSS_SELECTOR, ".demo-panel iframe"),
                         WINDOW_TIMEOUT, "the demonstration's panel")
        b.driver.switch_to.frame(frame)
        try:
            b.wait_form(SIMULATOR, START_TIMEOUT)
        finally:
            b.driver.switch_to.default_content()
        if shots:
            time.sleep(4)  # a few of its years
            b.screenshot("05-demonstration")
        # Its years go to its own database, none to the experiment's.
        wait_for(lambda: self.copy.count("SELECT * FROM datExperimentTrials",
                                         self.copy.demo_database) > 0, START_TIMEOUT,
                 "the demonstration's years in its own database", interval=0.5)
        self.assertEqual(self.copy.count("SELECT * FROM datExperimentTrials"), 0,
                         "the experiment's database holds no year before the simulator")

    def decide(self, b, fossil, deforestation):
        """One decision as typed: the fossil-fuel box has the focus when the window waits."""
        wait_for(lambda: b.enabled(SIMULATOR, "txtUsrInflowVal"), YEAR_TIMEOUT,
                 f"the fossil-fuel box to take a decision ({b.safe_describe()})")
        with self.subTest(check="the focus in the fossil-fuel box when the window waits"):
            wait_for(lambda: b.focused() == [SIMULATOR, "txtUsrInflowVal"], WINDOW_TIMEOUT,
                     f"the focus in the fossil-fuel box ({b.safe_describe()})")
        if b.focused() != [SIMULATOR, "txtUsrInflowVal"]:
            b.click(SIMULATOR, "txtUsrInflowVal")
        b.keys(fossil, TAB, deforestation)
        boxes = ("txtUsrInflowVal", "txtUsrInflowValDefor")
        typed = lambda: tuple(b.text(SIMULATOR, box) for box in boxes)
        # Typed at once, as on the desktop; a failure is told and the boxes filled in slowly.
        with self.subTest(check="a decision typed at once lands in its two boxes"):
            wait_for(lambda: typed() == (fossil, deforestation), 5,
                     f"the boxes to hold {fossil} and {deforestation}, not {typed()}")
        if typed() != (fossil, deforestation):
            self.type_into(b, SIMULATOR, boxes[0], fossil)
            self.type_into(b, SIMULATOR, boxes[1], deforestation)
        b.keys(ENTER)

    def fill(self, b, form, answers):
        """Boxes filled in as a person does: a click in each and the text typed straight away.
        A failure is told and the boxes filled in again, each step seen done."""
        answers = list(answers)
        for name, text in answers:
            b.click(form, name)
            b.select_all()  # over a list's prompt ("Major") as over an empty box
            b.keys(text)
        wrong = lambda: [(name, b.text(form, name)) for name, text in answers
                         if b.text(form, name) != text]
        with self.subTest(check="text typed straight after a click lands in the box clicked"):
            wait_for(lambda: not wrong(), 5, f"the boxes of {form} to hold what was typed, "
                                             f"not {wrong()}")
        for name, text in answers:
            if b.text(form, name) != text:
                self.type_into(b, form, name, text)

    def type_into(self, b, form, name, text):
        """A box filled in with a click, Ctrl+A and the text, each step seen done."""
        b.click(form, name)
        wait_for(lambda: b.focused() == [form, name], WINDOW_TIMEOUT, f"the focus in {name}")
        b.select_all()
        wait_for(lambda: b.selection() == (0, len(b.text(form, name))), WINDOW_TIMEOUT,
                 f"the text of {name} selected")
        b.keys(text)
        wait_for(lambda: b.text(form, name) == text, WINDOW_TIMEOUT,
                 f"{name} to hold {text}, not {b.text(form, name)!r}")

    def answer_questionnaire(self, b, shots=False):
        b.wait_form(QUESTIONNAIRE, YEAR_TIMEOUT)
        if shots:
            b.screenshot("07-questionnaire")
        self.fill(b, QUESTIONNAIRE, zip(("Text1", "Text2", "Text3"), ANSWERS))
        b.click(QUESTIONNAIRE, "Command1")

    def closing_page(self, b, shots=False):
        text = wait_for(lambda: b.describe()["screen"], WINDOW_TIMEOUT,
                        f"the closing page ({b.safe_describe()})")
        if shots:
            b.screenshot("09-closing-page")
        return text

    def whole_visit(self, b, login, version, decisions, shots=False, check=None):
        """A whole visit from the login to the closing page; `check(stage)` looks at each."""
        check = check or (lambda stage: None)
        b.open(self.server.url("/"))
        self.log_in(b, login, version, shots)
        self.visit_process = self.copy.visits()
        check("login")
        b.wait_form("frmNewSubject")
        check("details")
        self.fill_in_details(b, shots)
        self.read_instructions(b, shots, check)
        self.look_at_demonstration(b, shots)
        check("message")
        # As on the desktop, the message stays in front of the demonstration, so the
        # participant sees where to go next; a failure is told and the panel closed instead.
        with self.subTest(check="the message in front of the demonstration"):
            self.assertTrue(b.message_in_front(), "the demonstration hides the message")
        if not b.message_in_front():
            b.close_demonstration()
        b.answer("OK")
        b.wait_form(SIMULATOR)
        if shots:
            b.screenshot("06-simulator-start")
        check("simulator")
        for year, (fossil, deforestation) in enumerate(decisions, 1):
            self.decide(b, fossil, deforestation)
            if shots and year == min(2, len(decisions)):
                time.sleep(1)  # the year under way
                b.screenshot("06-simulator-mid-run")
            self.wait_year_end(login, year)
        self.answer_questionnaire(b, shots)
        check("questionnaire")
        message = b.wait_message("", YEAR_TIMEOUT)
        if shots:
            b.screenshot("08-earnings")
        check("earnings")
        b.answer("OK")
        return message, self.closing_page(b, shots)


def rows(copy, table, database=None):
    return copy.query(f"SELECT * FROM {table} ORDER BY ID", database)


def differences(reference, played, skip):
    """Where two lists of rows differ, column by column, leaving out `skip`."""
    out = []
    if len(reference) != len(played):
        out.append(f"{len(played)} rows where the desktop program writes {len(reference)}")
    for n, (want, got) in enumerate(zip(reference, played), 1):
        for column in want:
            if column not in skip and want[column] != got.get(column):
                out.append(f"row {n} {column}: {got.get(column)!r}, the desktop program "
                           f"writes {want[column]!r}")
    return out


class WholeVisit(WebTest):
    def test_whole_visit_writes_the_rows_of_the_desktop_program(self):
        login, version = "web-whole", "A"
        # Four decisions, four years: several decisions at the sample's own timers.
        self.copy.exec("UPDATE tblSetup SET MaxTrial = 4 WHERE Version = 'A'")
        reference = self.copy.folder / "reference.db"
        self.copy.snapshot_database(reference)
        self.start_server()
        b = self.browser(1280, 800)
        earnings, closing = self.whole_visit(b, login, version, DECISIONS, shots=True)
        # The same decisions played by the desktop program's own window and engine.
        paid = self.copy.play_reference(reference, version, login,
                                        [(float(f), float(d)) for f, d in DECISIONS])
        self.assertIn(f"earned {paid:g} dollars", earnings)
        for table in RESULT_TABLES:
            with self.subTest(table=table):
                self.assertEqual(differences(rows(self.copy, table, reference),
                                             rows(self.copy, table), CLOCK_COLUMNS | {"ID"}), [])

        subjects = rows(self.copy, "datSubject")
        self.assertEqual(len(subjects), 1)
        expected = dict(SUBJECT_ROW, Subject=login, Version=version, Condition="continuous")
        for column, value in expected.items():
            self.assertEqual(subjects[0][column], value, column)
        self.assertEqual(float(subjects[0]["Age"]), 34)

        answers = rows(self.copy, "datQuestionnaire")
        self.assertEqual([(a["Subject"], a["Version"], a["QuestionNumber"], a["QuestionAnswer"])
                          for a in answers],
                         [(login, version, str(n), text) for n, text in enumerate(ANSWERS, 1)])
        wait_for(lambda: not set(self.visit_process) & set(self.copy.visits()), WINDOW_TIMEOUT,
                 "the visit's process to end after the earnings")


class Reconnect(WebTest):
    def test_reload_drop_and_killed_visit_of_a_time_driven_run(self):
        login, version = "web-again", "TimeDriven"
        link = f"/?login={login}&version={version}"
        self.start_server()
        b = self.browser(1280, 800)
        b.open(self.server.url(link))
        # The link's login and version start the login form by themselves.
        wait_for(lambda: b.shows("frmNewSubject"), START_TIMEOUT,
                 f"the details form of the study link ({b.safe_describe()})")
        self.fill_in_details(b)
        self.read_instructions(b)
        if not b.message_in_front():
            b.close_demonstration()
        b.answer("OK")
        b.wait_form(SIMULATOR)
        self.decide(b, "6.88", "1.3")
        wait_for(lambda: self.last_year(login) >= 1, YEAR_TIMEOUT, "the first year on the clock")
        visit = self.copy.visits()
        self.assertEqual(len(visit), 1, "one process for the visit")

        # A reload in the middle of a year comes back to the same visit, which went on.
        before = self.last_year(login)
        b.driver.refresh()
        b.wait_form(SIMULATOR, START_TIMEOUT)
        self.assertEqual(self.copy.visits(), visit, "the reload reattached to the same visit")
        wait_for(lambda: self.last_year(login) > before, YEAR_TIMEOUT,
                 "the years to go on after the reload")

        # The connection dropped as a network drops it: the visit goes on without the page.
        b.driver.execute_cdp_cmd("Network.enable", {})
        b.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        b.sockets(".forEach(s => s.close())")
        dropped = self.last_year(login)
        wait_for(lambda: self.last_year(login) > dropped, YEAR_TIMEOUT,
                 "the years to go on while no page is connected")
        b.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        wait_for(lambda: b.sockets(".some(s => s.readyState === 1)"), START_TIMEOUT,
                 "the page to connect again")
        b.wait_form(SIMULATOR)
        self.assertEqual(self.copy.visits(), visit, "the same visit after the drop")
        b.screenshot("after-reconnect")
        back = self.last_year(login)
        shown = b.text(SIMULATOR, "lblCurrTimePeriod")
        wait_for(lambda: self.last_year(login) > back, YEAR_TIMEOUT,
                 "the years to go on after the page came back")
        wait_for(lambda: b.text(SIMULATOR, "lblCurrTimePeriod") != shown, YEAR_TIMEOUT,
                 f"the page to show the years going on after {shown}")
        self.assertGreaterEqual(int(b.text(SIMULATOR, "lblCurrTimePeriod")), 2000 + back)

        # The visit's process killed: the page says so; the link resumes the run.
        os.kill(visit[0], signal.SIGKILL)
        text = wait_for(lambda: b.describe()["screen"], WINDOW_TIMEOUT,
                        "the page to tell that the visit stopped")
        b.screenshot("visit-killed")
        self.assertIn("load this page again", text,
                      "the page tells the participant what happened and how to go on")
        killed_at = self.copy.table_counts()

        b.open(self.server.url(link))
        question = b.wait_message("already", START_TIMEOUT)
        b.screenshot("resume-question")
        self.assertIn(login, question)
        self.assertEqual(self.copy.table_counts(), killed_at, "the question writes nothing")
        b.answer("Yes")
        b.wait_form(SIMULATOR)
        resumed = self.last_year(login)
        wait_for(lambda: self.last_year(login) > resumed, YEAR_TIMEOUT,
                 "the resumed run to go on with its next year")

        duplicates = self.copy.query(
            "SELECT Trial, EventID, COUNT(*) AS n FROM datExperimentTrials GROUP BY Subject, "
            "Trial, EventID HAVING COUNT(*) > 1")
        self.assertEqual(duplicates, [], "no event written twice")
        years = [int(r["Trial"]) for r in self.copy.query(
            "SELECT DISTINCT Trial FROM datTrialSummary ORDER BY Trial")]
        self.assertEqual(years, list(range(1, len(years) + 1)), "the years follow each other")
        events = [int(r["EventID"]) for r in self.copy.query(
            "SELECT EventID FROM datExperimentTrials ORDER BY ID")]
        self.assertEqual(events, list(range(1, len(events) + 1)), "the events follow each other")
        self.assertEqual(self.copy.count("SELECT * FROM datSubject"), 1)


class PageTexts(WebTest):
    def test_a_german_visit_says_the_pages_own_words_in_german(self):
        # The shipped German, which init loads, for the version the link names; a translator's
        # markup in a text is shown as the characters typed, never run or drawn.
        self.copy.exec("UPDATE tblSetup SET Language = 'de' WHERE Version = 'A'")
        self.copy.exec("UPDATE tblTexts SET Text = Text || ' <b>Danke</b>' "
                       "WHERE Language = 'de' AND Name = 'Page.Stopped'")
        self.start_server()
        b = self.browser(1280, 800)
        b.open(self.server.url("/?login=web-deutsch&version=A"))
        wait_for(lambda: b.shows("frmNewSubject"), START_TIMEOUT,
                 f"the details form of the German link ({b.safe_describe()})")
        self.assertEqual(b.driver.execute_script("return document.documentElement.lang"), "de")
        labels = b.driver.execute_script(
            "return [...document.querySelectorAll('.combo-drop')].map(e => e.getAttribute('aria-label'))")
        self.assertTrue(labels)
        self.assertEqual(set(labels), {"Liste anzeigen"}, "the lists' buttons are named in German")

        # The visit's process killed: the page says so in the language of the visit it lost.
        visit = self.copy.visits()
        self.assertEqual(len(visit), 1)
        os.kill(visit[0], signal.SIGKILL)
        text = wait_for(lambda: b.describe()["screen"], WINDOW_TIMEOUT,
                        "the page to tell that the visit stopped")
        b.screenshot("visit-killed")
        self.assertIn("Laden Sie diese Seite erneut", text)
        self.assertIn("<b>Danke</b>", text)
        self.assertFalse(b.driver.execute_script("return document.querySelector('#screen b')"))


class TwoBrowsers(WebTest):
    def reach_simulator(self, b, login):
        b.open(self.server.url("/"))
        self.log_in(b, login, "50Years")
        self.fill_in_details(b)
        b.wait_form(SIMULATOR)

    def test_two_logins_play_apart_and_a_login_in_use_is_refused(self):
        # One decision, then a second year that repeats it, and the run is over.
        self.copy.exec("UPDATE tblSetup SET MaxTrial = 2 WHERE Version = '50Years'")
        self.start_server()
        first, second = self.browser(label="first"), self.browser(label="second")
        self.reach_simulator(first, "web-one")
        self.reach_simulator(second, "web-two")
        self.decide(first, "6.88", "1.3")
        self.decide(second, "7.5", "1.1")

        # A third browser, a profile of its own, on the login being played.
        third = self.browser(label="third")
        third.open(self.server.url("/"))
        self.log_in(third, "web-one", "50Years")
        refusal = third.wait_message("in use")
        third.screenshot("login-in-use")
        self.assertIn("web-one", refusal)
        third.answer("OK")
        third.wait_form("frmLogin")
        self.assertFalse(third.shows(SIMULATOR))

        for b, login in ((first, "web-one"), (second, "web-two")):
            self.wait_year_end(login, 2)
            b.wait_form(QUESTIONNAIRE, YEAR_TIMEOUT)
        submitted = self.copy.query(
            "SELECT Subject, Trial, UserInFlow, UserInFlowDefor FROM datExperimentTrials WHERE "
            "eventType = 'Submit Clicked' AND Trial = 1 ORDER BY Subject")
        self.assertEqual([(r["Subject"], r["Trial"], float(r["UserInFlow"]),
                           float(r["UserInFlowDefor"])) for r in submitted],
                         [("web-one", "1", 6.88, 1.3), ("web-two", "1", 7.5, 1.1)])
        self.assertEqual(self.copy.count("SELECT * FROM datSubject"), 2, "registered once each")
        for login in ("web-one", "web-two"):
            self.assertEqual(self.copy.count(
                f"SELECT * FROM datTrialSummary WHERE Subject = '{login}'"), 2, login)


class HostileClient(WebTest):
    """Messages no page sends, from a client that writes its own frames."""

    needs_browser = False

    def connect(self, token=None, origin=None, query=None):
        s = RawSocket(self.server.port, self.server.origin if origin is None else origin)
        s.send({"t": "hello", "token": token, "page": "visit", "blocks": False,
                "query": query or {}})
        return s

    def frames(self, s, state, until, timeout=WINDOW_TIMEOUT):
        """Reads frames into `state` until `until(state)` holds."""
        deadline = time.monotonic() + timeout
        while not until(state):
            if time.monotonic() > deadline:
                raise Timeout(f"the visit did not reach the state wanted; active "
                              f"{state.active()}, message {state.message}")
            message = s.json(max(0.1, deadline - time.monotonic()))
            if message.get("t") == "frame":
                state.apply(message)
            elif message.get("t") in ("closed", "refused", "gone", "end"):
                raise AssertionError(f"the connection ended: {message}")

    def refused(self, s, state, message, what):
        """Sends one forged message; the visit answers it with a whole frame of the same
        state, and the connection stays."""
        before = (state.active(), state.message and state.message.get("id"))
        full = state.full_frames
        s.send(message)
        try:
            self.frames(s, state, lambda st: st.full_frames > full)
        except (Timeout, AssertionError) as error:
            raise AssertionError(f"{what}: no whole frame came back ({error})")
        self.assertEqual((state.active(), state.message and state.message.get("id")), before,
                         f"{what} changed what is shown")

    def test_forged_messages_are_refused_and_write_nothing(self):
        self.start_server()
        # A wrong Origin on the upgrade: a page of another site may not open a visit.
        for origin in ("http://evil.example", f"http://127.0.0.1:{self.server.port + 1}", "null"):
            with self.subTest(origin=origin):
                with self.assertRaises(HandshakeRefused) as refused:
                    RawSocket(self.server.port, origin).close()
                self.assertEqual(refused.exception.status, 403)

        s = self.connect()
        welcome, _ = s.until({"welcome"})
        token = welcome["token"]
        self.assertRegex(token, r"^[A-Za-z0-9_-]{43}$")
        state = VisitState()
        self.frames(s, state, lambda st: st.active() == "frmLogin", START_TIMEOUT)

        # The login and the details, sent as the page sends them.
        def keys(control, text):
            for ch in text:
                s.send({"t": "key", "c": control, "code": ord(ch)})

        # Buttons the form keeps disabled until it is filled in: Start without a login, Begin
        # without the details (which would register a participant with none).
        start = state.props("frmLogin", "cmdStart")
        self.assertFalse(start["e"], "Start waits for a login")
        self.refused(s, state, {"t": "click", "c": state.control("frmLogin", "cmdStart")},
                     "a click on the disabled Start")
        keys(state.control("frmLogin", "txtName"), "web-hostile")
        combo = state.control("frmLogin", "cboVersion")
        s.send({"t": "focus", "c": combo})
        s.send({"t": "choose", "c": combo,
                "i": state.props("frmLogin", "cboVersion")["items"].index("A")})
        s.send({"t": "click", "c": state.control("frmLogin", "cmdStart")})
        self.frames(s, state, lambda st: st.active() == "frmNewSubject")
        self.assertFalse(state.props("frmNewSubject", "btnBegin")["e"], "Begin waits")
        self.refused(s, state, {"t": "click", "c": state.control("frmNewSubject", "btnBegin")},
                     "a click on the disabled Begin")
        self.assertEqual(self.copy.count("SELECT * FROM datSubject"), 0, "nobody registered")
        keys(state.control("frmNewSubject", "txtAge"), "34")
        s.send({"t": "click", "c": state.control("frmNewSubject", "optFemale")})
        for name in ("cboMajor", "cboEducation", "cboRace", "cboParty", "cboNews"):
            s.send({"t": "choose", "c": state.control("frmNewSubject", name), "i": 1})
        keys(state.control("frmNewSubject", "txtOrigin"), "Norway")
        # Text that the age box's keys would never let in, sent as other kinds of input.
        age = state.control("frmNewSubject", "txtAge")
        for message, what in [
            ({"t": "edit", "c": age, "text": "3490", "sel": [4, 0]},
             "an edit that adds characters"),
            ({"t": "edit", "c": age, "text": "x", "sel": [1, 0]}, "an edit that replaces them"),
            ({"t": "caret", "c": age, "sel": [1, 7]}, "a selection beyond the text"),
            ({"t": "paste", "c": age, "text": "1" * 1001}, "a paste over 1000 characters"),
        ]:
            with self.subTest(what=what):
                self.refused(s, state, message, what)
        s.send({"t": "click", "c": state.control("frmNewSubject", "btnBegin")})
        self.frames(s, state, lambda st: st.active() == "frmInstructions")
        left = state.props("frmInstructions", "cmdLeft")
        self.assertFalse(left["e"] and left["v"], "\"<\" is not available on the first page")
        counts = self.copy.table_counts()
        self.assertEqual(self.copy.query("SELECT Age FROM datSubject"), [{"Age": "34"}])
        page = state.props("frmInstructions", "lblPage")["cap"]

        login_form = state.form_id("frmLogin")
        forged = [
            ({"t": "click", "c": state.control("frmInstructions", "cmdLeft")},
             "a click on the disabled \"<\""),
            ({"t": "click", "c": state.control("frmInstructions", "cmdContinue")},
             "a click on Continue, not shown before the last page"),
            ({"t": "key", "c": state.control("frmLogin", "txtName"), "code": 65},
             "a key to the login box of the hidden login form"),
            ({"t": "paste", "c": state.control("frmNewSubject", "txtAge"), "text": "99"},
             "a paste into the details form after Begin"),
            ({"t": "click", "c": state.control("frmNewSubject", "btnBegin")},
             "Begin pressed again"),
            ({"t": "close", "f": login_form}, "a close of a hidden form"),
            ({"t": "answer", "id": 4242, "a": "yes"}, "an answer to no message box"),
            ({"t": "choose", "c": state.control("frmLogin", "cboVersion"), "i": 99},
             "an entry beyond a list"),
            ({"t": "click", "c": "c999999"}, "a click on no control"),
            ({"t": "click", "c": 7}, "a control named by a number"),
            ({"t": "key", "c": state.control("frmInstructions", "cmdRight"), "code": "A"},
             "a key code that is text"),
            ({"t": "launch"}, "an unknown type"),
            ({"t": "hello", "token": token, "page": "visit", "blocks": False, "query": {}},
             "a second hello"),
            ("{\"t\": \"click\", \"c\": ", "JSON cut short"),
            ("[1, 2, 3]", "JSON that is no object"),
            ("\u00ff\u00fe not json", "no JSON at all"),
            ({"t": "click", "c": state.control("frmInstructions", "cmdLeft"),
              "x": "y" * 3900}, "a forged click just under the relay's limit"),
        ]
        for message, what in forged:
            with self.subTest(what=what):
                self.refused(s, state, message, what)
        self.assertEqual(state.props("frmInstructions", "lblPage")["cap"], page,
                         "the page shown is the one before the forged messages")

        # Beyond what the server relays: the connection ends, the visit does not.
        # Counted before sending: the server may write its line before the test reads on.
        logged = len(self.server.errors().splitlines())
        s.send({"t": "paste", "c": state.control("frmInstructions", "cmdRight"),
                "text": "x" * 70000})
        reply, _ = s.until({"closed", "refused"}, WINDOW_TIMEOUT)
        self.assertEqual(reply.get("code"), 1009, "closed as a message too big")
        s.close()
        time.sleep(0.5)
        said = [line for line in self.server.errors().splitlines()[logged:]
                if not line.endswith("detached")]
        with self.subTest(check="the server's log tells of the message over its limit"):
            self.assertTrue(said, "nothing in the server's log about the message over 4 KiB")

        # Another visit's token guessed: it attaches to nothing of that visit.
        victim = self.connect(token=token)
        victim.until({"welcome"})
        victim_state = VisitState()
        self.frames(victim, victim_state, lambda st: st.active() == "frmInstructions")
        for guess in (secrets.token_urlsafe(32), token[:-1] + ("A" if token[-1] != "A" else "B"),
                      token.upper() if token.upper() != token else token.lower(), "", "x" * 43):
            with self.subTest(guess=guess):
                other = self.connect(token=guess)
                reply, _ = other.until({"welcome", "refused", "closed"})
                if reply["t"] == "welcome":
                    self.assertNotEqual(reply["token"], token)
                    other_state = VisitState()
                    self.frames(other, other_state, lambda st: st.active() is not None,
                                START_TIMEOUT)
                    self.assertNotEqual(other_state.active(), "frmInstructions",
                                        "a guessed token showed the other visit")
                other.close()
        # The victim was never replaced: its socket still carries its visit.
        self.refused(victim, victim_state, {"t": "answer", "id": 1, "a": "ok"},
                     "an answer after the guesses")

        # Refusals without end, at the pace a script keeps up: the visit cuts the connection at
        # the refusal after two hundred. This connection has had one (the answer above), so
        # two hundred more reach it; a click sent after the cut would meet a reset socket.
        for n in range(200):
            victim.send({"t": "click", "c": "c999999"})
            time.sleep(0.025)
        reply, _ = victim.until({"refused", "closed"}, WINDOW_TIMEOUT)
        self.assertEqual(reply["t"], "refused", "the visit ends a connection after two hundred "
                                                "refusals")
        victim.close()
        # A flood faster than any person: the server cuts the connection.
        flood = self.connect(token=token)
        flood.until({"welcome"})
        for n in range(400):
            try:
                flood.send({"t": "click", "c": "c999999"})
            except (ConnectionResetError, BrokenPipeError):
                break  # cut while still writing: what the flood was to bring about
        reply, _ = flood.until({"closed"}, WINDOW_TIMEOUT)
        # The close frame says 1008, unless the server's close met the client still writing and
        # the connection was reset before the frame was read: the log tells either way.
        self.assertIn(reply.get("code"), (1008, None), "closed for the flood")
        wait_for(lambda: "it kept flooding" in self.server.errors(), WINDOW_TIMEOUT,
                 "the server's log to tell of the flood")
        flood.close()
        # The visit went on through all of it, at the page it was on.
        again = self.connect(token=token)
        again.until({"welcome"})
        again_state = VisitState()
        self.frames(again, again_state, lambda st: st.active() == "frmInstructions")
        self.assertEqual(again_state.props("frmInstructions", "lblPage")["cap"], page)
        again.close()

        self.assertEqual(self.copy.table_counts(), counts, "nothing written by any of it")
        log = self.server.errors()
        for kind in ("click", "key", "answer", "close", "choose", "paste"):
            self.assertRegex(log, rf"(?i)\b{kind}\b", f"the refused {kind} is in the log")


class Layout(WebTest):
    """Every stage of a short visit at 1024x768: no window outside the viewport, no label whose
    text runs out of its box."""

    CHECK = """
    const shown = e => { const r = e.getBoundingClientRect(); const s = getComputedStyle(e);
      return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none'; };
    const out = [];
    for (const f of document.querySelectorAll('[data-form], [data-message], .demo-panel')) {
      if (!shown(f)) continue;
      const r = f.getBoundingClientRect();
      if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
        out.push('window ' + (f.dataset.form || f.className) + ' at ' + [r.left, r.top, r.right,
                 r.bottom].map(Math.round).join(',') + ' outside ' + innerWidth + 'x' + innerHeight);
      // Captions: labels, buttons and option buttons (boxes scroll their text by design).
      for (const c of f.querySelectorAll('[data-kind=label], [data-kind=button], ' +
                                         '[data-kind=option], [data-message] p')) {
        if (!shown(c)) continue;
        if (c.scrollWidth > c.clientWidth + 1 || c.scrollHeight > c.clientHeight + 1)
          out.push((f.dataset.form || 'message') + '.' + (c.dataset.name || 'text') +
                   (c.dataset.index && c.dataset.index !== '-1' ? '(' + c.dataset.index + ')' : '') +
                   ' "' + c.innerText.slice(0, 40) + '" needs ' + c.scrollWidth + 'x' +
                   c.scrollHeight + ' in ' + c.clientWidth + 'x' + c.clientHeight);
      }
    }
    return out;
    """

    def test_every_stage_at_1024x768(self):
        self.copy.exec("UPDATE tblSetup SET MaxTrial = 1 WHERE Version = 'A'")
        self.start_server()
        b = self.browser(1024, 768)
        found = {}

        def check(stage):
            time.sleep(0.3)  # the frame drawn
            problems = b.driver.execute_script(self.CHECK)
            if problems:
                found[stage] = problems
                b.screenshot(f"overflow-{stage}")

        self.whole_visit(b, "web-small", "A", DECISIONS[:1], shots=True, check=check)
        self.assertEqual(found, {})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
