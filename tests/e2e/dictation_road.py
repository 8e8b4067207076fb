#!/usr/bin/env python3
"""One dictation through the real application, online, on the test desktop.

Run inside scripts/with-test-desktop and scripts/with-dictation-desktop, with the build folder as
the first argument. The credential is stored with secret-tool; one `sondrel-peer desktop` serves
the broker, the api and the speech socket; `sondrel` runs in the GTK shell, whose main window
restores the session and prepares dictation as it does for a user. The dictation hotkey is held with xdotool while espeak-ng speaks into the null sink. Exit 0 when every
check holds, 1 otherwise, 77 (skipped) without a display.
"""
import base64
import json
import os
import subprocess
import sys
import time

USER = '0f8fad5b-d9cb-469f-a165-70867728950e'
CREDENTIAL = 'snd1.peer.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8'
SERVICE = 'did.avudadorived.oreriv-avuz.u1'
DEADLINE_S = 30  # against hangs, never a measurement
failures = []


def check(condition, what):
    print(('ok   ' if condition else 'FAIL ') + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def b64(text):
    return base64.urlsafe_b64encode(text.encode()).decode().rstrip('=')


def wait_for(predicate, deadline_s=DEADLINE_S):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def capability():
    # The broker peer's capability for USER, which the api peer must accept.
    return '.'.join([b64('{"alg":"peer"}'), b64(json.dumps({'sub': USER}, separators=(',', ':'))),
                     b64('peer-signature')])


# One spoken snippet and one dictionary word, as the web UI stores them.
SETTINGS = {'spokenSnippets': [{'id': 'snippet-1', 'trigger': 'sign off',
                               'expansion': 'Best regards, Ada'}],
            'personalDictionary': [{'word': 'Sondrel'}]}


def open_text_window(build):
    """The GTK test window with its one focused text field, and ask(line), which sends it one
    command and returns its answer."""
    window = subprocess.Popen([build + '/tests/sondrel-test-text-window'],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, ASAN_OPTIONS='detect_leaks=0'))

    def ask(line):
        window.stdin.write(line + '\n')
        window.stdin.flush()
        return window.stdout.readline().strip()
    return window, ask


def report_pipeline_work(name, transcript, line):
    # The pipeline's own work between the finalized mark and the paste keystroke, from the
    # timing marks (whole milliseconds): before the cleanup request, and from its reply to the
    # clipboard write after which the keystroke follows a fixed delay. A figure, not a check.
    fields = dict(f.split('=', 1) for f in line.split() if '=' in f)
    marks = {k[:-3]: int(v) for k, v in fields.items() if k.endswith('_ms') and v.isdigit()}
    needed = ['asr_finalized', 'cleanup_start', 'cleanup_complete', 'paste_inject_requested']
    if all(k in marks for k in needed):
        own = (marks['cleanup_start'] - marks['asr_finalized'] +
               marks['paste_inject_requested'] - marks['cleanup_complete'])
        print('figure %s: %d words, pipeline work from finalized to paste %d ms (marks in whole ms)'
              % (name, len(transcript.split()), own), flush=True)


def run(build, name, connection, cleaned, expected_text, transcript, scratch):
    print('--- ' + name, flush=True)
    script_file = os.path.join(scratch, name + '.script.json')
    record_file = os.path.join(scratch, name + '.record.json')
    routes = []
    if cleaned is not None:
        reply = json.dumps({'text': cleaned, 'provider': 'peer', 'model': 'scripted'})
        routes = [{'method': 'POST', 'path': '/v1/dictation/cleanup',
                   'replies': [{'body': reply}]}]
    with open(script_file, 'w') as f:
        json.dump({'broker': {'credential': CREDENTIAL, 'user_id': USER},
                   'speech': {'api': {'capabilities': [capability()], 'routes': routes},
                              'connections': [connection]}}, f)
    data = os.path.join(os.environ['XDG_DATA_HOME'], 'com.kavrint.sondrel')
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, 'settings.json'), 'w') as f:
        json.dump(SETTINGS, f)
    peer = subprocess.Popen([build + '/tests/peers/sondrel-peer', 'desktop', '--script',
                             script_file, '--record', record_file], stdout=subprocess.PIPE)
    port = peer.stdout.readline().decode().split()[-1]
    base = 'http://127.0.0.1:' + port
    app_log = os.path.join(scratch, name + '.app.log')
    env = dict(os.environ, SONDREL_AUTH_URL=base, SONDREL_API_URL=base,
               SONDREL_SPEECH_URL='ws://127.0.0.1:' + port,
               ASAN_OPTIONS='detect_leaks=0')  # GTK and fontconfig keep theirs to the end
    app = subprocess.Popen([build + '/sondrel'], env=env, stdout=open(app_log, 'w'),
                           stderr=subprocess.STDOUT)
    window = None
    try:
        def logged(text):
            return lambda: any(text in line for line in open(app_log))

        # The main window's page restores the session from the stored credential and prepares
        # dictation, as it does for a user; its own log lines say when.
        check(wait_for(logged('[native-auth] operation=session status=200 code=ok')),
              'the stored credential restores the session')
        check(wait_for(logged('[auth-gate] stage=prepare_dictation code=ok')),
              'the main window prepares dictation')

        window, ask = open_text_window(build)

        check(window.stdout.readline().strip() == 'ready', 'the text window has the focus')
        ask('set-clipboard known text|<b>known</b>')
        speech = os.path.join(scratch, 'speech.wav')
        subprocess.run(['espeak-ng', '-a', '200', '-w', speech,
                        'hello wired world, this is a test'], check=True)
        subprocess.run(['xdotool', 'keydown', 'ctrl+alt+space'], check=True)
        time.sleep(1.0)  # the capture and the socket start while the key is down
        subprocess.run(['paplay', '--device=vmic', speech], check=True)
        time.sleep(0.5)
        subprocess.run(['xdotool', 'keyup', 'ctrl+alt+space'], check=True)

        check(wait_for(lambda: json.loads(ask('text')) == expected_text),
              'the text field holds ' + json.dumps(expected_text))
        check(wait_for(lambda: json.loads(ask('clipboard')) ==
                       {'text': 'known text', 'html': '<b>known</b>'}),
              'the clipboard holds the text and HTML it held before')
        history = os.path.join(os.environ['XDG_DATA_HOME'], 'com.kavrint.sondrel', 'recent.jsonl')

        def newest_record():
            if not os.path.exists(history):
                return None
            records = [json.loads(l) for l in open(history) if l.strip()]
            return records[0] if records else None

        check(wait_for(lambda: (newest_record() or {}).get('text') == expected_text),
              'recent.jsonl has the dictation')
        record = newest_record() or {}
        check(record.get('pasted') is True and record.get('owner') == USER,
              'the record is pasted and owned by the account')
        timing = [l for l in open(app_log) if '[DictationTiming]' in l]
        check(len(timing) == 1 and 'outcome=ok' in timing[0] and 'delivery=paste_text' in timing[0],
              'one timing summary line, delivered by paste')
        if timing:
            report_pipeline_work(name, transcript, timing[0])
    finally:
        if failures:
            with open(app_log) as f:
                print(''.join(f.readlines()[-40:]))
        if window:
            window.stdin.close()
            window.wait(10)
        app.terminate()
        app.wait(DEADLINE_S)
        peer.terminate()
        peer.wait(DEADLINE_S)
    with open(record_file) as f:
        requests = json.load(f)['requests']
    sockets = [r for r in requests if r['target'].startswith('/v1/speech-to-text/realtime')]
    check(len(sockets) == 1 and '&keyterms=Sondrel' in sockets[0]['target'],
          'the speech socket got the dictionary word as a key term')
    cleanups = [r for r in requests if r['target'] == '/v1/dictation/cleanup']
    check(len(cleanups) == 1, 'one cleanup request')
    if cleanups:
        body = json.loads(cleanups[0]['body'])
        check(body.get('transcript') == transcript, 'the cleanup got the transcript')
        check([e.get('word') for e in body.get('dictionary', [])] == ['Sondrel'],
              'the cleanup got the dictionary word')
        check(isinstance(body.get('styleCategory'), str), 'the cleanup names a style')
        check(body.get('context', {}).get('targetApp') == 'sondrel-test-text-window' and
              body.get('context', {}).get('trigger') == 'desktop',
              'the cleanup names the focused application as its target')


def main():
    if not os.environ.get('DISPLAY'):
        print('no display: skipped')
        return 77
    build = sys.argv[1]
    scratch = os.path.join(os.environ['XDG_RUNTIME_DIR'], 'dictation-road')
    os.makedirs(scratch, exist_ok=True)
    subprocess.run(['secret-tool', 'store', '--label=Sondrel', 'service', SERVICE, 'account',
                    'account'], input=CREDENTIAL.encode(), check=True)
    started = {'send': {'message_type': 'session_started', 'session_id': 's-1'}}
    # The cleaned text keeps the trigger, which expands after cleanup.
    run(build, 'committed',
        {'steps': [started, {'wait': 'commit'},
                   {'commit_if_heard': {'text': 'hello sondrel world sign off'}}]},
        'Hello Sondrel world, sign off.', 'Hello Sondrel world, Best regards, Ada.',
        'hello sondrel world sign off', scratch)
    # The connection ends without a commit: the latest partial is what was said (the cleanup
    # echoes it).
    run(build, 'partial-then-drop',
        {'steps': [started, {'wait': 'audio'},
                   {'send': {'message_type': 'partial_transcript', 'text': 'half a sentence'}},
                   {'sleep_ms': 300}, {'drop': True}]},
        None, 'half a sentence', 'half a sentence', scratch)
    # A long dictation, for the figure of the pipeline's own work.
    words = ('the meeting moved to thursday please send notes after lunch we should review the '
             'budget items quickly and then share the slides with the team').split()
    long_text = ' '.join(words[i % len(words)] for i in range(300))
    run(build, 'long',
        {'steps': [started, {'wait': 'commit'}, {'commit_if_heard': {'text': long_text}}]},
        long_text + '.', long_text + '.', long_text, scratch)
    print('failures: %d' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
