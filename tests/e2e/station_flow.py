#!/usr/bin/python3
"""The operator's main path through the real stationhost.

Starts a virtual X display with a window manager, starts the station there
with an empty home, and drives it only through the X server (XTest, by
xdotool): set up the two device passwords, log in, load a package through the
real file dialog, confirm it, and see the overview page; then the scenario's
second window is opened from "Окна и экраны" and found as a window of its
own on the screen; then the archive and journal pages are queried while the
window must keep answering; then the alarm of the lost plant connection is
seen blinking in the banner, acknowledged from the alarm list by keyboard,
stops blinking and is found in the journal; then a damaged package is refused and the applied
scenario stays; then a second station started on the same home must end,
bringing the first one's minimised window back, while the first keeps
running; then the windows are closed and the station must end cleanly.

Widgets are found through the accessibility bus (by role and name) and then
clicked and typed into like an operator would. Every wait has a limit, and
everything this script starts is ended when it finishes, pass or fail.

Run it inside a session bus:
    dbus-run-session -- /usr/bin/python3 tests/e2e/station_flow.py \
        --station build/bin/stationhost --package build/examples/demo.korvela \
        --work build/tests/e2e
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

FIRST_PASSWORD = "первый-пароль-1"
SECOND_PASSWORD = "второй-пароль-2"
SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800
OVERALL_LIMIT_S = 100
STEP_LIMIT_S = 10
# The station's screen background (#101B25).
STATION_BACKGROUND = bytes((0x10, 0x1B, 0x25))


class FlowFailure(Exception):
    pass


class Processes:
    """Everything started here, each in its own process group, ended in reverse."""

    def __init__(self):
        self.started = []

    def start(self, command, **options):
        # Killed by the kernel too should this script itself be killed.
        process = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", *command], start_new_session=True,
                                   **options)
        self.started.append(process)
        return process

    def end_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                    process.wait(timeout=3)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    try:
                        os.killpg(process.pid, signal.SIGKILL)
                        process.wait(timeout=3)
                    except (ProcessLookupError, subprocess.TimeoutExpired):
                        pass


# Message boxes are alerts, other dialogs are dialogs.
DIALOG = ("dialog", "alert")
# Navigation entries are checkable once a scenario gives them destinations.
BUTTON = ("push button", "check box", "toggle button")


def roles(role):
    return role if isinstance(role, tuple) else (role,)


def read_ppm(data):
    """(width, height) and the RGB bytes of a binary PPM image."""
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise FlowFailure("the screenshot is not an 8-bit PPM image")
    return (int(fields[1]), int(fields[2])), data[position + 1:]


def wait_until(what, probe, limit_s=STEP_LIMIT_S, interval_s=0.05):
    deadline = time.monotonic() + limit_s
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise FlowFailure(f"timed out after {limit_s} s waiting for {what}")
        time.sleep(interval_s)


class Flow:
    def __init__(self, arguments, processes):
        self.arguments = arguments
        self.processes = processes
        self.work = os.path.abspath(arguments.work)
        self.shots = 0
        self.environment = dict(os.environ)
        self.station = None

    # --- environment -------------------------------------------------------

    def fresh_home(self):
        home = os.path.join(self.work, "home")
        shutil.rmtree(home, ignore_errors=True)
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.environment.update(
            HOME=home,
            XDG_CONFIG_HOME=os.path.join(home, ".config"),
            XDG_DATA_HOME=os.path.join(home, ".local", "share"),
            XDG_CACHE_HOME=os.path.join(home, ".cache"),
            XDG_STATE_HOME=os.path.join(home, ".local", "state"),
            XDG_RUNTIME_DIR=runtime,
            # Without it openbox reads the Compose file again for every
            # character xdotool types outside the keymap (all of Cyrillic).
            XCOMPOSEFILE="/dev/null",
            LANG="C.UTF-8",
        )
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "SESSION_MANAGER"):
            self.environment.pop(name, None)

    def start_display(self):
        read_end, write_end = os.pipe()
        self.processes.start(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), env=self.environment,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = self.read_display_number(read_end)
        self.environment["DISPLAY"] = f":{number}"
        os.environ["DISPLAY"] = self.environment["DISPLAY"]

    @staticmethod
    def read_display_number(read_end):
        deadline = time.monotonic() + STEP_LIMIT_S
        text = b""
        os.set_blocking(read_end, False)
        while not text.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise FlowFailure("Xvfb did not announce its display")
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                time.sleep(0.05)
                continue
            if not chunk:
                raise FlowFailure("Xvfb ended before announcing its display")
            text += chunk
        os.close(read_end)
        return int(text.strip())

    def start_window_manager(self):
        self.processes.start(["openbox"], env=self.environment,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A window mapped before the manager runs may never be shown.
        wait_until("the window manager", lambda: self.quiet(["wmctrl", "-m"]) == 0)
        # Cyrillic in the keymap: otherwise xdotool remaps a spare key for
        # every such character, and the client often reads the old mapping.
        self.quiet(["setxkbmap", "-layout", "us,ru"])

    def start_station(self):
        # The accessibility bus must be up before Qt looks for it.
        Atspi.get_desktop(0).get_child_count()
        environment = dict(self.environment, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        with open(os.path.join(self.work, "station.log"), "w") as log:
            self.station = self.processes.start([os.path.abspath(self.arguments.station)],
                                                env=environment, cwd=self.work, stdout=log, stderr=subprocess.STDOUT)

    def quiet(self, command):
        return subprocess.run(command, env=self.environment, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=STEP_LIMIT_S).returncode

    # --- seeing ------------------------------------------------------------

    def screenshot(self, label):
        self.shots += 1
        path = os.path.join(self.work, f"{self.shots:02d}-{label}.png")
        subprocess.run(["import", "-window", "root", path], env=self.environment,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=STEP_LIMIT_S)
        return path

    def painted_share(self):
        """Share of the content area (below the brand header) not in the background colour."""
        image = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.environment,
                               capture_output=True, timeout=STEP_LIMIT_S, check=True).stdout
        (width, height), pixels = read_ppm(image)
        top = 110
        background = pixels[(top * width + 5) * 3:(top * width + 5) * 3 + 3]
        differing = 0
        total = 0
        for y in range(top, height - 60, 4):
            row = (y * width) * 3
            for x in range(0, width, 4):
                total += 1
                if pixels[row + x * 3:row + x * 3 + 3] != background:
                    differing += 1
        return differing / total

    def application(self):
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            child = desktop.get_child_at_index(index)
            if child is not None and child.get_process_id() == self.station.pid:
                return child
        return None

    def find(self, role, name, root=None):
        """The first showing accessible with this role and name, or None."""
        root = root or self.application()
        if root is None:
            return None
        pending = [root]
        while pending:
            node = pending.pop(0)
            try:
                if node.get_role_name() in roles(role) and node.get_name() == name and self.showing(node):
                    return node
                pending.extend(c for c in (node.get_child_at_index(i) for i in range(node.get_child_count())) if c)
            except gi.repository.GLib.Error:
                continue
        return None

    @staticmethod
    def showing(node):
        return node.get_state_set().contains(Atspi.StateType.SHOWING)

    def wait_for(self, role, name, limit_s=STEP_LIMIT_S):
        return wait_until(f"{role} '{name}'", lambda: self.running() and self.find(role, name), limit_s)

    def running(self):
        code = self.station.poll()
        if code is not None:
            raise FlowFailure(f"the station ended early with status {code}")
        return True

    def wait_gone(self, role, name, limit_s=STEP_LIMIT_S):
        wait_until(f"{role} '{name}' to close", lambda: self.find(role, name) is None, limit_s)

    # --- acting through the X server ----------------------------------------

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.environment, check=True, timeout=STEP_LIMIT_S)

    def click(self, node):
        # Panels slide and dialogs settle: click only where the widget stays.
        extents = wait_until(f"'{node.get_name()}' to stand still", lambda: self.resting_extents(node))
        if extents.width <= 0 or extents.height <= 0:
            raise FlowFailure(f"'{node.get_name()}' has no area to click")
        x = extents.x + extents.width // 2
        y = extents.y + extents.height // 2
        # No --sync: it waits forever when the pointer is already there.
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    @staticmethod
    def resting_extents(node):
        first = node.get_extents(Atspi.CoordType.SCREEN)
        time.sleep(0.05)
        second = node.get_extents(Atspi.CoordType.SCREEN)
        same = (first.x, first.y, first.width, first.height) == (second.x, second.y, second.width, second.height)
        return second if same else None

    def press(self, role, name):
        self.click(self.wait_for(role, name))

    def type_into(self, role, name, text):
        field = self.wait_for(role, name)
        self.click(field)
        wait_until(f"focus in '{name}'",
                   lambda: field.get_state_set().contains(Atspi.StateType.FOCUSED))
        # The count shows whether every character arrived; typing is done
        # again from an empty field when one was lost.
        for _ in range(3):
            self.xdotool("key", "ctrl+a", "BackSpace")
            self.xdotool("type", "--delay", "12", text)
            try:
                wait_until(f"the text in '{name}'", lambda: Atspi.Text.get_character_count(field) == len(text), 2)
                return
            except FlowFailure:
                continue
        raise FlowFailure(f"'{name}' did not receive the typed text")

    # --- the flow ----------------------------------------------------------

    def run(self):
        self.fresh_home()
        self.start_display()
        self.start_window_manager()
        self.start_station()
        self.wait_for("push button", "Показать навигацию. Клавиша F6", limit_s=20)
        self.screenshot("started")
        self.expect_no_page()

        self.open_settings()
        self.set_up_passwords()
        self.wait_for("push button", "Загрузить сценарий из файла", limit_s=20)
        self.close_settings()
        self.log_out()
        self.open_settings()
        self.log_in()
        self.wait_for("push button", "Загрузить сценарий из файла", limit_s=20)
        self.screenshot("settings")
        self.load_package(self.arguments.package)
        self.confirm_package()
        self.close_settings()
        self.expect_overview("overview")
        self.open_second_window()
        self.query_archive_while_pinging()
        self.acknowledge_alarm_from_the_list()

        self.open_settings()
        self.load_package(self.damaged_package())
        self.expect_refusal()
        self.close_settings()
        self.expect_overview("overview-kept")
        self.second_station_on_same_home()
        self.change_setpoint_by_keyboard()

        self.quit()

    def reveal_navigation(self):
        # The pointer at the bottom edge reveals the navigation and keeps it
        # from hiding for a while, whether it was hidden or still shown.
        window = self.wait_for("filler", "KORVELA SCADA").get_extents(Atspi.CoordType.SCREEN)
        x = window.x + window.width // 2
        bottom = min(window.y + window.height, SCREEN_HEIGHT) - 4
        self.xdotool("mousemove", str(x), str(bottom - 40), "mousemove", str(x), str(bottom))

    def open_administration(self):
        self.reveal_navigation()
        self.press(BUTTON, "Администрирование")

    def open_settings(self):
        self.open_administration()
        self.press("push button", "Настройки")

    def set_up_passwords(self):
        self.wait_for("password text", "Первый пароль")
        self.screenshot("access-setup")
        for name, text in (("Первый пароль", FIRST_PASSWORD), ("Повторите первый пароль", FIRST_PASSWORD),
                           ("Второй пароль", SECOND_PASSWORD), ("Повторите второй пароль", SECOND_PASSWORD)):
            self.type_into("password text", name, text)
        self.screenshot("access-filled")
        self.press("push button", "Сохранить пароли")

    def log_out(self):
        self.open_administration()
        self.press("push button", "Выйти")
        self.wait_gone("push button", "Выйти")

    def log_in(self):
        self.wait_for("push button", "Войти")
        self.type_into("password text", "Первый пароль", FIRST_PASSWORD)
        self.screenshot("login")
        self.press("push button", "Войти")

    def load_package(self, path):
        self.press("push button", "Загрузить сценарий из файла")
        dialog = self.wait_for("dialog", "Загрузить сценарий из файла")
        self.screenshot("file-dialog")
        field = wait_until("the file name field", lambda: self.file_name_field(dialog))
        self.click(field)
        self.xdotool("key", "ctrl+a", "BackSpace")
        self.xdotool("type", "--delay", "2", os.path.abspath(path))
        self.screenshot("file-typed")
        # Typing may have opened a completion list, which takes the next click
        # anywhere else for itself: spend that one on the dialog's margin.
        area = dialog.get_extents(Atspi.CoordType.SCREEN)
        self.xdotool("mousemove", str(area.x + 3), str(area.y + 3), "click", "1")
        self.press_any("push button", ("Open", "Открыть"))
        self.wait_gone("dialog", "Загрузить сценарий из файла")

    def file_name_field(self, dialog):
        pending = [dialog]
        while pending:
            node = pending.pop(0)
            if node.get_role_name() == "text" and self.showing(node) and node.get_state_set().contains(
                    Atspi.StateType.EDITABLE) and node.get_name() in ("", "File name:", "Имя файла:"):
                return node
            pending.extend(c for c in (node.get_child_at_index(i) for i in range(node.get_child_count())) if c)
        return None

    def press_any(self, role, names):
        node = wait_until(f"{role} {names}", lambda: next(
            (found for found in (self.find(role, name) for name in names) if found), None))
        self.click(node)

    def confirm_package(self):
        self.wait_for("push button", "Применить")
        self.screenshot("confirmation")
        self.press("push button", "Применить")
        self.wait_gone("push button", "Применить", limit_s=20)

    def close_settings(self):
        # Choosing to load a file closes the settings by itself; after
        # other steps they are still open.
        if self.find("push button", "Загрузить сценарий из файла"):
            self.press("push button", "Закрыть")
            self.wait_gone("push button", "Загрузить сценарий из файла")

    def expect_no_page(self):
        share = self.painted_share()
        if share > 0.05:
            raise FlowFailure(f"the station shows a page before any scenario ({share:.0%} painted)")

    def expect_overview(self, label):
        # The pump's check button is a widget of the demo's overview; the
        # painted cards, scheme and texts fill most of the content area.
        self.wait_for("push button", "Проверить связь")
        share = wait_until("the painted overview", lambda: (lambda share: share > 0.5 and share)(self.painted_share()))
        self.screenshot(label)
        print(f"{label}: {share:.0%} of the content area painted")

    def open_page(self, title):
        self.reveal_navigation()
        self.press(BUTTON, title)

    def query_archive_while_pinging(self):
        # The archive and journal queries and the rows they show run beside
        # live data on the window's thread: the window must keep answering.
        for page, label in (("Архив", "archive"), ("Журнал", "journal")):
            self.open_page(page)
            show = self.wait_for("push button", "Показать")
            self.click(show)
            slowest_ms, pings = 0.0, 0
            answered = None
            deadline = time.monotonic() + 1.5
            while time.monotonic() < deadline or answered is None:
                started = time.monotonic()
                # Extents are never cached: each call is a round trip to the
                # station's window thread.
                show.get_extents(Atspi.CoordType.SCREEN)
                slowest_ms = max(slowest_ms, (time.monotonic() - started) * 1000)
                pings += 1
                if answered is None:
                    answered = self.find_prefix("label", "Записей за период: ")
                if time.monotonic() > deadline + STEP_LIMIT_S:
                    raise FlowFailure(f"the query of '{page}' was not answered")
                time.sleep(0.01)
            self.screenshot(label)
            print(f"{page}: '{answered.get_name()}'; slowest of {pings} window round trips {slowest_ms:.0f} ms")
            if slowest_ms > 100:
                raise FlowFailure(f"the window took {slowest_ms:.0f} ms to answer while '{page}' was queried")
        self.open_page("Обзор")
        self.wait_for("push button", "Проверить связь")

    def acknowledge_alarm_from_the_list(self):
        """The alarms of the lost connections in the banner, acknowledged from the list by keyboard."""
        # The demo's client role reads a server station that is not running
        # here: its link to the server is lost at once (priority 2), and five
        # seconds after applying its data source's alarm comes up (priority 4).
        unacknowledged = "Тревоги: не квитировано — 0 срочных, 1 высокая, 0 низких, 1 диагностическая"
        banner = wait_until("the lost connections' alarms in the banner",
                            lambda: self.find_prefix("push button", unacknowledged), limit_s=20)
        print(f"banner: '{banner.get_name()}'")
        if not self.blinks(banner):
            raise FlowFailure("the unacknowledged alarms do not blink in the banner")
        self.screenshot("alarm-banner")
        self.click(banner)
        self.wait_for("list", "Список тревог")
        rows = ("Приоритет 2, Нет связи с сервером", "Приоритет 4, Нет связи")
        for prefix in rows:
            row = wait_until(f"the row '{prefix}'", lambda prefix=prefix: self.find_prefix("list item", prefix))
            if not row.get_name().endswith(", не квитирована"):
                raise FlowFailure(f"the row reads '{row.get_name()}'")
        self.screenshot("alarm-list")
        # The list has the focus with the cursor on the most urgent row: Enter
        # acknowledges it, Down moves to the next.
        self.xdotool("key", "Return")
        self.xdotool("key", "Down")
        self.xdotool("key", "Return")
        for prefix in rows:
            wait_until(f"the row '{prefix}' acknowledged", lambda prefix=prefix: (lambda found: found and found.get_name().endswith(
                ", квитирована"))(self.find_prefix("list item", prefix)))
        acknowledged = wait_until("the banner without unacknowledged alarms", lambda: self.find_prefix(
            "push button", "Тревоги: не квитировано — 0 срочных, 0 высоких, 0 низких, 0 диагностических"))
        if self.blinks(acknowledged):
            raise FlowFailure("the banner still blinks after the acknowledgement")
        self.screenshot("alarm-acknowledged")
        self.open_page("Журнал")
        self.press("push button", "Показать")
        entry = wait_until("the acknowledgement in the journal",
                           lambda: self.find_containing("list item", "alarm.acknowledged"))
        print(f"journal: '{entry.get_name()[:160]}'")
        self.screenshot("alarm-journal")
        self.open_page("Обзор")
        self.wait_for("push button", "Проверить связь")

    def blinks(self, node):
        """Whether the widget's picture changes within a second and a half (it blinks at 1 Hz)."""
        area = node.get_extents(Atspi.CoordType.SCREEN)
        geometry = f"{area.width}x{area.height}+{area.x}+{area.y}"
        pictures = set()
        for _ in range(7):
            pictures.add(subprocess.run(["import", "-window", "root", "-crop", geometry, "-depth", "8", "rgb:-"],
                                        env=self.environment, capture_output=True, timeout=STEP_LIMIT_S,
                                        check=True).stdout)
            time.sleep(0.25)
        return len(pictures) > 1

    def find_containing(self, role, text):
        """The first showing accessible with this role whose name holds the text, or None."""
        pending = [self.application()]
        while pending:
            node = pending.pop(0)
            if node is None:
                continue
            try:
                if node.get_role_name() in roles(role) and text in node.get_name() and self.showing(node):
                    return node
                pending.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
            except gi.repository.GLib.Error:
                continue
        return None

    def change_setpoint_by_keyboard(self):
        """In the server role the demo's simulator carries the level setpoint:
        the operator picks it with the keys on the slider, sends it, confirms
        it with the second password, and the plant's value reads it back."""
        self.open_settings()
        self.press(BUTTON, "Сервер")
        self.press("push button", "Закрыть")
        self.wait_gone("push button", "Загрузить сценарий из файла")
        slider = wait_until("an enabled setpoint slider", lambda: (lambda node: node and node.get_state_set().contains(
            Atspi.StateType.ENABLED) and node)(self.find_prefix("slider", "Уставка уровня в резервуаре")))
        self.click(slider)
        wait_until("focus on the slider", lambda: slider.get_state_set().contains(Atspi.StateType.FOCUSED))
        # Home is the lower bound, 20 %; each Right adds one step of 0.5 %.
        self.xdotool("key", "Home", "Right", "Right", "Right")
        wait_until("the target 21.5 %", lambda: self.find_prefix("slider", "Уставка уровня в резервуаре: Задание: 21.5 %"))
        self.screenshot("setpoint-chosen")
        self.xdotool("key", "Tab", "Tab", "space")
        self.type_into("password text", "Второй пароль", SECOND_PASSWORD)
        self.screenshot("setpoint-confirmation")
        self.xdotool("key", "Return")
        self.wait_for("label", "Команда выполнена")
        self.screenshot("setpoint-result")
        self.press("push button", "Закрыть")
        wait_until("the setpoint read back", lambda: self.find_prefix("label", "Сейчас: 21.5 %"))
        self.screenshot("setpoint-read-back")
        self.switch_pump_by_keyboard()

    def switch_pump_by_keyboard(self):
        """The pump's switch, from the keyboard: the question, the second
        password, and the plant's state read back. The simulated pump runs
        half of each minute, so the operator turns it whichever way it is not."""
        def enabled(name):
            node = self.find("push button", f"{name} Насос P-101")
            return node if node and node.get_state_set().contains(Atspi.StateType.ENABLED) else None
        button = wait_until("an enabled pump switch", lambda: enabled("Выключить") or enabled("Включить"))
        expected = "Выключено" if button.get_name().startswith("Выключить") else "Включено"
        button.grab_focus()
        wait_until("focus on the switch", lambda: button.get_state_set().contains(Atspi.StateType.FOCUSED))
        self.xdotool("key", "space")
        self.wait_for(DIALOG, "Подтверждение")
        self.screenshot("pump-question")
        # "Нет" is the default; the operator moves to "Да" and presses it.
        self.press("push button", "Да")
        self.type_into("password text", "Второй пароль", SECOND_PASSWORD)
        self.xdotool("key", "Return")
        self.wait_for("label", "Команда выполнена")
        self.press("push button", "Закрыть")
        wait_until("the pump read back", lambda: self.find_prefix("label", expected))
        self.screenshot("pump-switched")
        self.open_page("Состояние сервера")
        self.wait_for("table", "Значения установки")
        self.screenshot("values-table")

    def find_prefix(self, role, prefix):
        """The first showing accessible with this role whose name starts with the prefix, or None."""
        pending = [self.application()]
        while pending:
            node = pending.pop(0)
            if node is None:
                continue
            try:
                if node.get_role_name() in roles(role) and node.get_name().startswith(prefix) and self.showing(node):
                    return node
                pending.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
            except gi.repository.GLib.Error:
                continue
        return None

    def open_second_window(self):
        # The demo declares "process-second" on "additional1"; with one
        # screen it lands on that screen, made to fit it.
        self.open_administration()
        self.press("push button", "Окна и экраны")
        self.press("push button", "Открыть окно")
        def on_screen(identifier):
            x, y, width, height = self.frame_of(identifier)
            return x >= 0 and y >= 0 and x + width <= SCREEN_WIDTH and y + height <= SCREEN_HEIGHT and width >= 640 \
                and height >= 400

        # Its frame, decoration included, lies on the screen once the window
        # manager has framed it.
        view = wait_until("a second station window titled 'Процесс' wholly on the screen", lambda: next(
            (w for w in self.station_windows() if w[1] == "Процесс" and on_screen(w[0])), None))
        self.wait_for("push button", "Перейти в полноэкранный режим")
        self.screenshot("second-window")
        identifier = view[0]
        x, y, width, height = self.frame_of(identifier)
        print(f"second window 'Процесс': frame {width}x{height} at {x},{y}")
        # The second window covers the dialog: it goes first.
        self.quiet(["wmctrl", "-i", "-c", identifier])
        wait_until("the second window gone", lambda: not any(w[1] == "Процесс" for w in self.station_windows()))
        self.wait_gone("push button", "Перейти в полноэкранный режим")
        self.press("push button", "Закрыть")
        self.wait_gone("push button", "Открыть окно")

    def damaged_package(self):
        with open(self.arguments.package, "rb") as source:
            data = bytearray(source.read())
        # One changed character in the middle of the signed payload.
        middle = len(data) // 2
        data[middle] = ord("A") if data[middle] != ord("A") else ord("B")
        path = os.path.join(self.work, "damaged.korvela")
        with open(path, "wb") as target:
            target.write(data)
        return path

    def expect_refusal(self):
        self.wait_for(DIALOG, "Сценарий не применён")
        self.screenshot("refused")
        self.press("push button", "Закрыть")
        self.wait_gone(DIALOG, "Сценарий не применён")

    def second_station_on_same_home(self):
        """A second start on the same home ends, after bringing the first station's window back."""
        window = self.station_window()
        self.xdotool("windowminimize", "--sync", str(int(window, 16)))
        wait_until("the main window to be minimised", lambda: self.hidden(window))
        environment = dict(self.environment, QT_QPA_PLATFORM="xcb")
        second = self.processes.start([os.path.abspath(self.arguments.station)], env=environment, cwd=self.work,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _, told = second.communicate(timeout=STEP_LIMIT_S)
        except subprocess.TimeoutExpired:
            raise FlowFailure("a second station on the same home did not end")
        told = told.decode(errors="replace")
        if second.returncode == 0:
            # Back in the window manager's eyes, then on the screen once openbox's
            # restore animation has ended.
            wait_until("the first station's window to come back", lambda: not self.hidden(window))
            wait_until("the first station's window on the screen", lambda: self.pixel(5, 110) == STATION_BACKGROUND)
        elif "Станция уже запущена" not in told:
            raise FlowFailure(f"a second station ended with status {second.returncode} without saying why: {told}")
        self.running()
        self.screenshot("second-start")

    def pixel(self, x, y):
        return subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-"],
                              env=self.environment, capture_output=True, timeout=STEP_LIMIT_S, check=True).stdout[:3]

    def hidden(self, window):
        state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=self.environment, capture_output=True,
                               text=True, timeout=STEP_LIMIT_S).stdout
        return "_NET_WM_STATE_HIDDEN" in state

    def quit(self):
        window = self.station_window()
        self.quiet(["wmctrl", "-i", "-c", window])
        try:
            code = self.station.wait(timeout=STEP_LIMIT_S)
        except subprocess.TimeoutExpired:
            raise FlowFailure("the station did not end after its window was closed")
        if code != 0:
            raise FlowFailure(f"the station ended with status {code}")

    def station_window(self):
        for identifier, title, _ in self.station_windows():
            if title == "KORVELA SCADA":
                return identifier
        raise FlowFailure("no window of the station is listed")

    def frame_of(self, identifier):
        """The window's frame as the window manager draws it: x, y, width, height."""
        # wmctrl's positions count openbox's decoration twice; xwininfo reads the frame itself.
        report = subprocess.run(["xwininfo", "-frame", "-id", identifier], env=self.environment, capture_output=True,
                                text=True, timeout=STEP_LIMIT_S).stdout
        values = {}
        for line in report.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return tuple(int(values[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def station_windows(self):
        """(identifier, title, (x, y, width, height)) of every window of the station."""
        listing = subprocess.run(["wmctrl", "-l", "-p", "-G"], env=self.environment, capture_output=True, text=True,
                                 timeout=STEP_LIMIT_S).stdout
        windows = []
        for line in listing.splitlines():
            fields = line.split(None, 8)
            if len(fields) >= 8 and fields[2] == str(self.station.pid):
                geometry = tuple(int(value) for value in fields[3:7])
                windows.append((fields[0], fields[8] if len(fields) > 8 else "", geometry))
        return windows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--station", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--work", required=True)
    arguments = parser.parse_args()
    for path in (arguments.station, arguments.package):
        if not os.path.isfile(path):
            parser.error(f"{path} does not exist; build first")
    os.makedirs(arguments.work, exist_ok=True)
    for stale in os.listdir(arguments.work):
        if stale.endswith(".png"):
            os.remove(os.path.join(arguments.work, stale))

    def overall_limit(signum, frame):
        raise FlowFailure(f"the whole flow took longer than {OVERALL_LIMIT_S} s")

    def stopped(signum, frame):
        raise FlowFailure(f"stopped by signal {signum}")

    signal.signal(signal.SIGALRM, overall_limit)
    signal.signal(signal.SIGTERM, stopped)
    signal.alarm(OVERALL_LIMIT_S)
    # A station that stops answering must not hold a call for D-Bus's 25 s.
    Atspi.set_timeout(3000, 10000)
    processes = Processes()
    flow = Flow(arguments, processes)
    started = time.monotonic()
    try:
        flow.run()
        print(f"station flow passed in {time.monotonic() - started:.1f} s; screenshots in {flow.work}")
        return 0
    except (FlowFailure, subprocess.SubprocessError, gi.repository.GLib.Error) as failure:
        flow.screenshot("failure")
        print(f"station flow failed: {failure}", file=sys.stderr)
        log = os.path.join(flow.work, "station.log")
        if os.path.exists(log):
            print("--- station output ---", file=sys.stderr)
            with open(log, errors="replace") as text:
                sys.stderr.write(text.read()[-4000:])
        return 1
    finally:
        signal.alarm(0)
        processes.end_all()


if __name__ == "__main__":
    sys.exit(main())
