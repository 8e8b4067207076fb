#!/usr/bin/env python3
"""The dictation hotkey pressed while the GTK shell's main window has the focus is one press.

Run inside scripts/with-test-desktop and scripts/with-dictation-desktop, with the build folder as
the first argument. The role hotkeys are X key grabs, so the focused page never sees them and the
press is not forwarded a second time through handle_focused_window_hotkey. Exit 0 when every
check holds, 1 otherwise, 77 (skipped) without a display.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from dictation_road import CREDENTIAL, SERVICE, USER, capability, check, failures, wait_for  # noqa: E402


def main():
    if not os.environ.get('DISPLAY'):
        print('no display: skipped')
        return 77
    build = sys.argv[1]
    scratch = os.path.join(os.environ['XDG_RUNTIME_DIR'], 'focused-hotkey')
    os.makedirs(scratch, exist_ok=True)
    subprocess.run(['secret-tool', 'store', '--label=Sondrel', 'service', SERVICE, 'account',
                    'account'], input=CREDENTIAL.encode(), check=True)
    script_file = os.path.join(scratch, 'script.json')
    started = {'send': {'message_type': 'session_started', 'session_id': 's-1'}}
    with open(script_file, 'w') as f:
        json.dump({'broker': {'credential': CREDENTIAL, 'user_id': USER},
                   'speech': {'api': {'capabilities': [capability()], 'routes': []},
                              'connections': [{'steps': [started, {'wait': 'commit'}]}]}}, f)
    peer = subprocess.Popen([build + '/tests/peers/sondrel-peer', 'desktop', '--script',
                             script_file], stdout=subprocess.PIPE)
    port = peer.stdout.readline().decode().split()[-1]
    base = 'http://127.0.0.1:' + port
    app_log = os.path.join(scratch, 'app.log')
    env = dict(os.environ, SONDREL_AUTH_URL=base, SONDREL_API_URL=base,
               SONDREL_SPEECH_URL='ws://127.0.0.1:' + port, ASAN_OPTIONS='detect_leaks=0')
    app = subprocess.Popen([build + '/sondrel'], env=env, stdout=open(app_log, 'w'),
                           stderr=subprocess.STDOUT)

    def lines(text):
        return [line for line in open(app_log) if text in line]

    try:
        check(wait_for(lambda: lines('[auth-gate] stage=prepare_dictation code=ok')),
              'the main window prepares dictation')
        found = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name',
                                '^Settings$'], capture_output=True, text=True, timeout=30)
        window = found.stdout.split()[0] if found.stdout.split() else ''
        check(window != '', 'the main window is on the display')
        if window:
            subprocess.run(['xdotool', 'windowactivate', '--sync', window], check=True,
                           timeout=30)
            active = subprocess.run(['xdotool', 'getactivewindow'], capture_output=True,
                                    text=True).stdout.strip()
            check(active == window, 'the main window has the focus')
            subprocess.run(['xdotool', 'keydown', 'ctrl+alt+space'], check=True)
            time.sleep(1.0)
            subprocess.run(['xdotool', 'keyup', 'ctrl+alt+space'], check=True)
            check(wait_for(lambda: lines('Hotkey pressed! kind=')), 'the press reached the core')
            time.sleep(1.0)
            presses = lines('Hotkey pressed! kind=')
            check(len(presses) == 1, 'one press (%d seen)' % len(presses))
    finally:
        if failures:
            with open(app_log) as f:
                print(''.join(f.readlines()[-40:]))
        app.terminate()
        app.wait(30)
        peer.terminate()
        peer.wait(30)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
