#!/usr/bin/env python3
"""Spoken commands through the real application, online, on the test desktop.

Run as the dictation road is (scripts/with-test-desktop and scripts/with-dictation-desktop, the
build folder as the first argument), with the same credential, peers, GTK shell and text window,
and `sondrel-peer geo` as the location service. The command hotkey is held with xdotool while
espeak-ng speaks; the speech peer commits the instruction each case names, and the api peer
answers it by that instruction. The second command rewrites a sentence selected in the text
window, copied from it while the command hotkey is held; the third acts on a word dragged over in
xterm, whose shell must see no interrupt. Exit 0 when every check holds, 1 otherwise, 77 without a
display.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dictation_road as road  # noqa: E402  (the shared credential, checks and waits)

check = road.check
wait_for = road.wait_for
COMMAND_KEYS = 'ctrl+alt+shift+space'
PASTE = 'write a thank you note'
ANSWER = 'how is the weather today'
SPEED = 'run a speed test'
DROP = 'tell me a long story'
EXPLAIN = 'explain this word'
WORD = 'idempotent'
FRIENDLY = 'make this friendlier'
SENTENCE = 'Send the report now.'
FRIENDLIER = 'Could you send the report when you have a moment?'


def command_routes():
    def reply(instruction, answer):
        return {'method': 'POST', 'path': '/v1/command', 'instruction': instruction,
                'replies': [answer]}
    json_head = {'Content-Type': 'application/json'}
    return [
        reply(PASTE, {'headers': json_head, 'body': json.dumps(
            {'action': 'paste', 'payload': {'markdown': 'Thank you **so much**.'}})}),
        # Answered only when the selection arrived exactly.
        dict(reply(FRIENDLY, {'headers': json_head, 'body': json.dumps(
            {'action': 'paste', 'payload': {'markdown': FRIENDLIER}})}), selection=SENTENCE),
        reply(ANSWER, {'headers': json_head, 'body': json.dumps(
            {'action': 'answer', 'model': 'peer', 'payload': {'markdown': 'Sunny and mild.'}})}),
        # The connection is dropped once the request has arrived.
        reply(DROP, {'fault': 'drop'}),
        # Answered only when the selection arrived exactly.
        dict(reply(EXPLAIN, {'headers': json_head, 'body': json.dumps(
            {'action': 'answer', 'model': 'peer', 'payload': {'markdown': 'It repeats safely.'}})}),
             selection=WORD),
    ]


def connection(text):
    return {'steps': [{'send': {'message_type': 'session_started', 'session_id': 's-1'}},
                      {'wait': 'commit'}, {'commit_if_heard': {'text': text}}]}


def xdotool(*args):
    return subprocess.run(['xdotool', *args], capture_output=True, text=True).stdout.strip()


def drag_over_first_row(column, length):
    """Drags over `length` characters from `column` of the first row of the active 40x4 xterm."""
    geometry = dict(line.split('=', 1) for line in
                    xdotool('getactivewindow', 'getwindowgeometry', '--shell').splitlines())
    cell_width = int(geometry['WIDTH']) // 40
    y = int(geometry['HEIGHT']) // 8
    window = xdotool('getactivewindow')
    xdotool('mousemove', '--window', window, str(column * cell_width + 1), str(y),
            'mousedown', '1', 'mousemove', '--window', window,
            str((column + length) * cell_width + 1), str(y), 'mouseup', '1')


def main():
    if not os.environ.get('DISPLAY'):
        print('no display: skipped')
        return 77
    build = sys.argv[1]
    scratch = os.path.join(os.environ['XDG_RUNTIME_DIR'], 'command-road')
    os.makedirs(scratch, exist_ok=True)
    subprocess.run(['secret-tool', 'store', '--label=Sondrel', 'service', road.SERVICE, 'account',
                    'account'], input=road.CREDENTIAL.encode(), check=True)
    script_file = os.path.join(scratch, 'desktop.script.json')
    record_file = os.path.join(scratch, 'desktop.record.json')
    with open(script_file, 'w') as f:
        json.dump({'broker': {'credential': road.CREDENTIAL, 'user_id': road.USER},
                   'speech': {'api': {'capabilities': [road.capability()],
                                      'routes': command_routes()},
                              'connections': [connection(t) for t in
                                              (PASTE, FRIENDLY, EXPLAIN, ANSWER, SPEED,
                                               DROP)]}}, f)
    geo_record = os.path.join(scratch, 'geo.record.json')
    geo_script = os.path.join(scratch, 'geo.script.json')
    with open(geo_script, 'w') as f:
        json.dump({}, f)
    peer = subprocess.Popen([build + '/tests/peers/sondrel-peer', 'desktop', '--script',
                             script_file, '--record', record_file], stdout=subprocess.PIPE)
    port = peer.stdout.readline().decode().split()[-1]
    geo = subprocess.Popen([build + '/tests/peers/sondrel-peer', 'geo', '--script', geo_script,
                            '--record', geo_record], stdout=subprocess.PIPE)
    geo_port = geo.stdout.readline().decode().split()[-1]
    base = 'http://127.0.0.1:' + port
    app_log = os.path.join(scratch, 'app.log')
    env = dict(os.environ, SONDREL_AUTH_URL=base, SONDREL_API_URL=base,
               SONDREL_SPEECH_URL='ws://127.0.0.1:' + port,
               SONDREL_IP_LOCATION_URL='http://127.0.0.1:' + geo_port,
               ASAN_OPTIONS='detect_leaks=0')
    app = subprocess.Popen([build + '/sondrel'], env=env, stdout=open(app_log, 'w'),
                           stderr=subprocess.STDOUT)
    window = None
    xterm = None
    history = os.path.join(os.environ['XDG_DATA_HOME'], 'com.kavrint.sondrel', 'recent.jsonl')
    try:
        def logged(text):
            return lambda: any(text in line for line in open(app_log))

        def count(text):
            return sum(text in line for line in open(app_log))

        check(wait_for(logged('[auth-gate] stage=prepare_dictation code=ok')),
              'the main window prepares dictation')
        window, ask = road.open_text_window(build)

        check(window.stdout.readline().strip() == 'ready', 'the text window has the focus')
        ask('set-clipboard known text|<b>known</b>')
        known = {'text': 'known text', 'html': '<b>known</b>'}

        def speak(text):
            speech = os.path.join(scratch, 'speech.wav')
            subprocess.run(['espeak-ng', '-a', '200', '-w', speech, text], check=True)
            closed = count('[DictationTiming]')
            # Which window has the keyboard, for a failure's reading: a paste lands there.
            print('in front before the press: ' + xdotool('getactivewindow', 'getwindowname'),
                  flush=True)
            subprocess.run(['xdotool', 'keydown', COMMAND_KEYS], check=True)
            time.sleep(1.0)
            subprocess.run(['paplay', '--device=vmic', speech], check=True)
            time.sleep(0.5)
            subprocess.run(['xdotool', 'keyup', COMMAND_KEYS], check=True)
            done = wait_for(lambda: count('[DictationTiming]') > closed)
            print('in front after: ' + xdotool('getactivewindow', 'getwindowname'), flush=True)
            return done

        print('--- paste', flush=True)
        check(speak(PASTE), 'the paste command finishes')
        check(wait_for(lambda: json.loads(ask('text')) == 'Thank you so much.'),
              'the field holds the pasted answer')
        check(wait_for(lambda: json.loads(ask('clipboard')) == known),
              'the clipboard holds its text and HTML again')

        print('--- a sentence in the text window', flush=True)
        served = json.loads(ask('set-clipboard-formats'))
        lead = 'Thank you so much. '
        ask('set-text ' + lead + SENTENCE)
        ask('select %d %d' % (len(lead), len(lead) + len(SENTENCE)))
        check(speak(FRIENDLY), 'the command on the sentence finishes')
        rewritten = lead + FRIENDLIER
        check(wait_for(lambda: json.loads(ask('text')) == rewritten),
              'the field holds the rewritten sentence in its place')
        check(wait_for(lambda: json.loads(ask('clipboard-targets')) == served),
              'the clipboard\'s text, HTML, image, file list and private target come back')
        ask('set-clipboard known text|<b>known</b>')

        print('--- a word in xterm', flush=True)
        interrupts = os.path.join(scratch, 'interrupts')
        shown = os.path.join(scratch, 'shown')
        xterm = subprocess.Popen(
            ['xterm', '-b', '0', '-geometry', '40x4+40+40', '-fa', '', '-fn', 'fixed', '-T', 'sondrel-xterm', '-e',
             'bash', '--norc', '--noprofile', '-c',
             "trap 'echo INT >> %s' INT; echo 'what %s means'; : > %s; "
             "while true; do sleep 0.2; done" % (interrupts, WORD, shown)])
        check(wait_for(lambda: xdotool('getactivewindow', 'getwindowname') == 'sondrel-xterm'),
              'xterm is in front')
        # A drag before the shell has printed its line would select empty cells.
        check(wait_for(lambda: os.path.exists(shown)), 'the shell printed its line')
        time.sleep(0.5)
        drag_over_first_row(5, len(WORD))
        answer_line = '[CommandMode] Emitting command-mode-answer event (mode=initial, 0 citations)'
        answers = count(answer_line)
        check(speak(EXPLAIN), 'the command on the word finishes')
        check(wait_for(lambda: count(answer_line) == answers + 1),
              'the answer about the word is emitted')
        time.sleep(0.5)  # a SIGINT would have been written by now, within the trap's 0.2 s sleep
        check(not os.path.exists(interrupts), 'the shell in xterm saw no interrupt')
        xterm.terminate()
        xterm.wait(10)
        xterm = None

        # An answer in the bubble arms a follow-up, which takes no selection: the word in xterm
        # comes before the first answer, and this one follows it up.
        print('--- answer', flush=True)
        any_answer = '[CommandMode] Emitting command-mode-answer event ('
        answers = count(any_answer)
        check(speak(ANSWER), 'the answer command finishes')
        check(count(any_answer) == answers + 1, 'the answer is emitted')

        print('--- speed test', flush=True)
        check(speak(SPEED), 'the speed test finishes')
        check(count('[CommandMode] Speed test request; opening the speed test card.') == 1,
              'the speed test opens its card')

        print('--- dropped', flush=True)
        check(speak(DROP), 'the dropped command finishes')
        check(count('[CommandMode] LLM error: command_mode_chat failed: ') == 1,
              'the dropped request is a failure')

        def newest_record():
            if not os.path.exists(history):
                return {}
            records = [json.loads(l) for l in open(history) if l.strip()]
            return records[0] if records else {}

        check(wait_for(lambda: newest_record().get('text') == DROP),
              'recent.jsonl keeps the failed request')
        record = newest_record()
        check(record.get('pasted') is False and record.get('mode') == 'assistant' and
              record.get('reason') == 'Assistant failed', 'the record is an unpasted assistant one')
        final_text = json.loads(ask('text'))
        check(final_text == rewritten, 'nothing more was pasted: ' + json.dumps(final_text))
        check(json.loads(ask('clipboard')) == known, 'the clipboard is the user\'s')

    finally:
        if road.failures:
            with open(app_log) as f:
                lines = f.readlines()
            # Every row's command and paste lines (what was selected, routed and pasted), then
            # the end of the log.
            print(''.join(l for l in lines[:-60] if '[CommandMode]' in l or '[Paste]' in l))
            print(''.join(lines[-60:]))
        if window:
            window.stdin.close()
            window.wait(10)
        if xterm:
            xterm.terminate()
            xterm.wait(10)
        app.terminate()
        app.wait(road.DEADLINE_S)
        for p in (peer, geo):
            p.terminate()
            p.wait(road.DEADLINE_S)
    with open(record_file) as f:
        commands = [json.loads(r['body']) for r in json.load(f)['requests']
                    if r['target'] == '/v1/command']
    # The HTTP client sends a request once more when the kept-alive connection it reused dies
    # before any reply, so the dropped one may arrive twice; the speed test never sends one.
    sent = [c['instruction'] for c in commands]
    check(sent[:4] == [PASTE, FRIENDLY, EXPLAIN, ANSWER] and
          len(sent) > 4 and all(i == DROP for i in sent[4:]),
          'a request for each command but the speed test: ' + json.dumps(sent))
    selections = {c['instruction']: c['selection'] for c in commands}
    check(selections.get(PASTE) == '', 'nothing selected in the empty field went with the first')
    check(selections.get(FRIENDLY) == SENTENCE,
          'the sentence selected in the text window went with its command')
    check(selections.get(EXPLAIN) == WORD, 'the word dragged over in xterm went with its command')
    if len(commands) >= 4:
        check(commands[0]['context']['appName'] == 'sondrel-test-text-window',
              'the command names the focused application')
        location = commands[3]['context']['searchLocation'] or {}
        check(location.get('city') == 'Paris, Île-de-France, France', 'the weather question carries the looked-up city')
    with open(geo_record) as f:
        check(len(json.load(f)['requests']) == 1, 'one location lookup')
    print('failures: %d' % len(road.failures))
    return 1 if road.failures else 0


if __name__ == '__main__':
    sys.exit(main())
