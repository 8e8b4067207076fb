#!/usr/bin/env python3
"""The offline road through the real application, on the test desktop.

Run inside scripts/with-test-desktop and scripts/with-dictation-desktop, with the build folder as
the first argument. `sondrel` (the test build) runs in the GTK shell and restores the session from
the stored credential; its catalog is a small pack (sondrel-test-offline-pack) that one
`sondrel-peer mirror` serves, whose runtime archive holds the stand-in model server as
"llama-server". Every service address points at a loopback peer. Through the test command
channel the offline mode is set up and used:

1. set up from nothing to "ready", then one dictation: espeak-ng speech into the null sink while
   the hotkey is held, the locally cleaned text with the snippet expanded pasted into the GTK text
   field, no request to the online speech or cleanup services;
2. the models removed and set up again from a mirror serving one byte wrong: "failed" with the
   download's message and a notice; the retry fetches only that file;
3. the text server killed before a dictation: the notice, and the transcript with the dictionary
   match and the snippet pasted;
4. a Whisper pack set up from the mirror (its speech file the tiny whisper.cpp test model, its
   text model a stand-in that echoes the dictation cleaned by a fixed rule, its speech sample an
   espeak-ng recording): "ready", then one dictation recognised in process, cleaned by the
   stand-in and pasted, again with no online request.

The second argument, when given, is the tiny whisper test model; by default the test build's.

Exit 0 when every check holds, 1 otherwise, 77 (skipped) without a display.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dictation_road as road  # noqa: E402  (the shared credential, checks and waits)

USER = road.USER
CREDENTIAL = road.CREDENTIAL
SERVICE = road.SERVICE
DEADLINE_S = road.DEADLINE_S
check = road.check
wait_for = road.wait_for
capability = road.capability
failures = road.failures
# A setup downloads, hashes and unpacks the pack and starts two servers: on a loaded machine
# under the sanitizers that can take a while. Against hangs too.
SETUP_DEADLINE_S = 180
PACK = 't-clean'
# The files of PACK, in the catalog's order; the pack holds the Whisper pack's files besides.
PACK_FILES = ['speech-t', 'speed-sample', 'standard-linux-x86_64', 'cleanup-t']
WHISPER_PACK = 't-whisper-road'
WHISPER_FILES = ['speech-w', 'cleanup-w']
# The tiny whisper test model's fixed words ("what your country") echoed by its text model.
WHISPER_CLEANUP_SCRIPT = {'replies': [{'echo_dictation': True}]}
WHISPER_CLEANED = 'What your country.'
# The speech sample both packs check their speech with; it holds the word the check looks for.
SAMPLE_SENTENCE = 'Ask not what your country can do for you.'

# One spoken snippet and one dictionary word, as the web UI stores them.
SETTINGS = {'spokenSnippets': [{'id': 'snippet-1', 'trigger': 'my sig',
                               'expansion': 'Best regards, Ada'}],
            'personalDictionary': [{'word': 'iPhone', 'spokenAs': 'eye phone'}]}
HEARD = 'hello eye phone world my sig'
# The speech model answers the speed check with "country", then every dictation with HEARD.
SPEECH_SCRIPT = {'replies': [{'content': 'Ask not what your country can do for you'},
                             {'content': HEARD}]}
# The text model answers the warm-up and the writing check with 40 words, then cleans every
# dictation, keeping the snippet's placeholder.
FORTY_WORDS = ' '.join(['word'] * 40)
SNIPPET_PLACEHOLDER = '__SONDREL_SNIPPET_0__'
CLEANUP_SCRIPT = {'replies': [{'content': FORTY_WORDS}, {'content': FORTY_WORDS},
                              {'content': 'Hello iPhone world. ' + SNIPPET_PLACEHOLDER}]}
CLEANED = 'Hello iPhone world. Best regards, Ada'
FALLBACK = 'hello iPhone world Best regards, Ada'
VERIFICATION_FAILED = 'Download verification failed. The incomplete file was removed; try again.'
FALLBACK_NOTICE = ('Keeping the transcript with exact dictionary matches and snippets; nothing '
                   'was sent online.')
# What the online services would have been asked for a dictation.
ONLINE_PATHS = ['/v1/dictation/token', '/v1/speech-to-text/realtime', '/v1/dictation/cleanup',
                '/v1/command']


def http_get(port, target):
    with socket.create_connection(('127.0.0.1', port), timeout=DEADLINE_S) as s:
        s.sendall(('GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'
                   % target).encode())
        data = b''
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data.split(b'\r\n\r\n', 1)[1].decode()


class Peer:
    def __init__(self, build, kind, script, scratch, name):
        path = os.path.join(scratch, name + '.script.json')
        with open(path, 'w') as f:
            json.dump(script, f)
        self.process = subprocess.Popen([build + '/tests/peers/sondrel-peer', kind, '--script',
                                         path], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline().decode().split()[-1])
        self.url = 'http://127.0.0.1:%d' % self.port

    def targets(self):
        # Every request's target so far, in order.
        body = json.loads(http_get(self.port, '/__peer/requests'))
        return [r['target'] for r in body['requests']]

    def stop(self):
        self.process.terminate()
        self.process.wait(DEADLINE_S)


class Channel:
    """The test build's command channel: one JSON line each way per connection."""

    def __init__(self):
        folder = os.path.join(os.environ['XDG_RUNTIME_DIR'], 'com.kavrint.sondrel')
        self.path = os.path.join(folder, 'test-commands.sock')

    def ready(self):
        return os.path.exists(self.path)

    def call(self, command, args=None):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(150)
            s.connect(self.path)
            request = {'command': command}
            if args is not None:
                request['args'] = args
            s.sendall((json.dumps(request) + '\n').encode())
            data = b''
            while not data.endswith(b'\n'):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return json.loads(data)

    def status(self):
        return self.call('offline_status').get('reply') or {}


def text_server_pids(models):
    # The model servers started on the text model: their command line names its file.
    model = os.path.join(models, 'cleanup-t')
    found = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/cmdline' % name, 'rb') as f:
                args = f.read().split(b'\0')
        except OSError:
            continue
        if b'--model' in args and model.encode() in args and b'--supervise' not in args:
            i = args.index(b'--model')
            if i + 1 < len(args) and args[i + 1] == model.encode() and \
                    args[0].endswith(b'llama-server'):
                found.append(int(name))
    return found


def main():
    if not os.environ.get('DISPLAY'):
        print('no display: skipped')
        return 77
    build = sys.argv[1]
    whisper_model = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        build, 'tests', 'models', 'tiny-whisper.bin')
    scratch = os.path.join(os.environ['XDG_RUNTIME_DIR'], 'offline-road')
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    data = os.path.join(os.environ['XDG_DATA_HOME'], 'com.kavrint.sondrel')
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)
    with open(os.path.join(data, 'settings.json'), 'w') as f:
        json.dump(SETTINGS, f)
    models = os.path.join(data, 'vantor-v1')
    history = os.path.join(data, 'recent.jsonl')
    subprocess.run(['secret-tool', 'store', '--label=Sondrel', 'service', SERVICE, 'account',
                    'account'], input=CREDENTIAL.encode(), check=True)

    spoken_sample = os.path.join(scratch, 'sample-spoken.wav')
    sample = os.path.join(scratch, 'sample.wav')
    subprocess.run(['espeak-ng', '-w', spoken_sample, SAMPLE_SENTENCE], check=True)
    subprocess.run(['sox', spoken_sample, '-r', '16000', '-c', '1', '-b', '16', sample], check=True)
    made = subprocess.run([build + '/tests/sondrel-test-offline-pack',
                           os.path.join(scratch, 'pack'), json.dumps(SPEECH_SCRIPT),
                           json.dumps(CLEANUP_SCRIPT), whisper_model,
                           json.dumps(WHISPER_CLEANUP_SCRIPT), sample],
                          stdout=subprocess.PIPE, check=True)
    pack = json.loads(made.stdout)
    cleanup_path = pack['paths']['cleanup-t']
    manifest = json.load(open(pack['catalog']))['manifest']

    # The text model is served right the first time, one byte wrong the second, right again after.
    mirror = Peer(build, 'mirror', {'files': pack['mirror_files'],
                                    'faults': {cleanup_path: [{'kind': 'serve'},
                                                              {'kind': 'flip_byte', 'at': 7}]}},
                  scratch, 'mirror')
    # The model hub, the runtime releases and the raw-file host: nothing may be asked of them.
    hosts = Peer(build, 'mirror', {'files': []}, scratch, 'hosts')
    desktop = Peer(build, 'desktop',
                   {'broker': {'credential': CREDENTIAL, 'user_id': USER},
                    'speech': {'api': {'capabilities': [capability()], 'routes': []},
                               'connections': []}}, scratch, 'desktop')
    app_log = os.path.join(scratch, 'app.log')
    env = dict(os.environ, SONDREL_AUTH_URL=desktop.url, SONDREL_API_URL=desktop.url,
               SONDREL_SPEECH_URL='ws://127.0.0.1:%d' % desktop.port,
               SONDREL_UPDATE_URL=desktop.url, SONDREL_IP_LOCATION_URL=desktop.url,
               SONDREL_MODEL_MIRROR_URL=mirror.url, SONDREL_MODEL_HUB_URL=hosts.url,
               SONDREL_RUNTIME_RELEASES_URL=hosts.url, SONDREL_RAW_FILES_URL=hosts.url,
               SONDREL_TEST_OFFLINE_CATALOG=pack['catalog'],
               ASAN_OPTIONS='detect_leaks=0')  # GTK and fontconfig keep theirs to the end
    app = subprocess.Popen([build + '/sondrel'], env=env, stdout=open(app_log, 'w'),
                           stderr=subprocess.STDOUT)
    window = None
    channel = Channel()

    def log_lines(text):
        return [line for line in open(app_log) if text in line]

    def settle(expected):
        # Waits until the setup leaves its working phases; the status then.
        wait_for(lambda: channel.status().get('phase') in ('ready', 'failed', 'off'),
                 SETUP_DEADLINE_S)
        status = channel.status()
        check(status.get('phase') == expected,
              'the setup ends "%s" (%s)' % (expected, status.get('error')))
        return status

    try:
        check(wait_for(lambda: log_lines('[native-auth] operation=session status=200 code=ok')),
              'the stored credential restores the session')
        check(wait_for(lambda: log_lines('[auth-gate] stage=prepare_dictation code=ok')),
              'the main window prepares dictation')
        if not check(wait_for(channel.ready), 'the test command channel listens'):
            return 1
        check(channel.call('offline_initialize') == {'reply': None},
              'offline_initialize binds the account')
        check(channel.status().get('phase') == 'off', 'the engine is off')
        window, ask = road.open_text_window(build)

        check(window.stdout.readline().strip() == 'ready', 'the text window has the focus')
        speech = os.path.join(scratch, 'speech.wav')
        subprocess.run(['espeak-ng', '-a', '200', '-w', speech, HEARD], check=True)

        def dictate(expected, name):
            print('--- dictation: ' + name, flush=True)
            ask('set-text ')
            ask('set-clipboard known text|<b>known</b>')
            timing_before = len(log_lines('[DictationTiming]'))
            asked_before = len(desktop.targets())
            subprocess.run(['xdotool', 'keydown', 'ctrl+alt+space'], check=True)
            time.sleep(1.0)  # the capture starts while the key is down
            subprocess.run(['paplay', '--device=vmic', speech], check=True)
            time.sleep(0.5)
            subprocess.run(['xdotool', 'keyup', 'ctrl+alt+space'], check=True)
            check(wait_for(lambda: json.loads(ask('text')) == expected),
                  'the text field holds ' + json.dumps(expected))
            check(wait_for(lambda: json.loads(ask('clipboard')) ==
                           {'text': 'known text', 'html': '<b>known</b>'}),
                  'the clipboard holds the text and HTML it held before')

            def newest_record():
                if not os.path.exists(history):
                    return {}
                records = [json.loads(l) for l in open(history) if l.strip()]
                return records[0] if records else {}

            check(wait_for(lambda: newest_record().get('text') == expected),
                  'recent.jsonl has the dictation')
            check(newest_record().get('pasted') is True, 'the record is pasted')
            check(wait_for(lambda: len(log_lines('[DictationTiming]')) > timing_before),
                  'a timing summary line')
            timing = log_lines('[DictationTiming]')[timing_before:]
            check(len(timing) == 1 and 'outcome=ok' in timing[0],
                  'one timing summary line, outcome=ok')
            online = [t for t in desktop.targets()[asked_before:]
                      if any(t.startswith(p) for p in ONLINE_PATHS)]
            check(online == [], 'no speech token, speech socket, cleanup or command request: %s'
                  % online)

        # 1. From nothing to "ready".
        print('--- setup from nothing', flush=True)
        check(channel.call('offline_start', {'pack': PACK, 'download': True}) == {'reply': None},
              'offline_start with download')
        status = settle('ready')
        check(isinstance(status.get('benchmarkMs'), int), 'the speed check is timed (benchmarkMs)')
        check(status.get('installed') == PACK and status.get('pack') == PACK,
              'the pack is selected and installed')
        for row in [r for r in manifest if r['id'] in PACK_FILES]:
            path = os.path.join(models, row['id'])
            check(os.path.isfile(path) and os.path.getsize(path) == row['bytes'],
                  row['id'] + ' is complete')
            marker = path + '.verified'
            check(os.path.isfile(marker) and open(marker).read() == row['sha256'],
                  row['id'] + ' has its verification marker')
        check(os.access(os.path.join(models, 'runtime', 'llama-server'), os.X_OK),
              'the runtime is unpacked')
        check(open(os.path.join(models, 'installed')).read() == PACK, '"installed" names the pack')
        check(sorted(mirror.targets()) == sorted(pack['paths'][f] for f in PACK_FILES),
              'the mirror served each file once')
        dictate(CLEANED, 'cleaned locally')

        # 2. One byte wrong.
        print('--- a mirror serving one byte wrong', flush=True)
        check(channel.call('offline_remove') == {'reply': None}, 'offline_remove')
        check(not os.path.exists(models), 'the models folder is gone')
        notices_before = len(log_lines('offline-notice'))
        check(channel.call('offline_start', {'pack': PACK, 'download': True}) == {'reply': None},
              'offline_start again')
        status = settle('failed')
        check(status.get('error') == VERIFICATION_FAILED, 'the download\'s message')
        check(wait_for(lambda: any(VERIFICATION_FAILED in l for l in
                                   log_lines('offline-notice')[notices_before:])),
              'a notice with the message')
        asked_before = len(mirror.targets())
        check(channel.call('offline_start', {'pack': PACK, 'download': True}) == {'reply': None},
              'offline_start to retry')
        settle('ready')
        retried = mirror.targets()[asked_before:]
        check(retried == [cleanup_path], 'the retry fetches only that file: %s' % retried)
        check(open(os.path.join(models, 'cleanup-t'), 'rb').read() ==
              open(os.path.join(scratch, 'pack', 'sources', 'cleanup-t.gguf'), 'rb').read(),
              'the text model is the right file')

        # 3. The text server killed.
        print('--- the text server killed', flush=True)
        pids = text_server_pids(models)
        if check(len(pids) == 1, 'one text server runs'):
            os.kill(pids[0], signal.SIGKILL)
            check(wait_for(lambda: text_server_pids(models) == []), 'the text server is gone')
        notices_before = len(log_lines('offline-notice'))
        dictate(FALLBACK, 'without the text server')
        check(wait_for(lambda: any(FALLBACK_NOTICE in l for l in
                                   log_lines('offline-notice')[notices_before:])),
              'the notice says the transcript was kept')
        # 4. A Whisper pack: recognised in process, cleaned by the echoing text model.
        print('--- a Whisper pack', flush=True)
        asked_before = len(mirror.targets())
        check(channel.call('offline_start', {'pack': WHISPER_PACK, 'download': True}) ==
              {'reply': None}, 'offline_start with the Whisper pack')
        status = settle('ready')
        check(isinstance(status.get('benchmarkMs'), int), 'its speed check is timed')
        check(status.get('installed') == WHISPER_PACK and status.get('pack') == WHISPER_PACK,
              'the Whisper pack is selected and installed')
        fetched = mirror.targets()[asked_before:]
        check(sorted(fetched) == sorted(pack['paths'][f] for f in WHISPER_FILES),
              'only its own files are fetched: %s' % fetched)
        check(open(os.path.join(models, 'speech-w'), 'rb').read() ==
              open(whisper_model, 'rb').read(), 'the speech file is the whisper model')
        dictate(WHISPER_CLEANED, 'recognised in process')
        check(hosts.targets() == [], 'the hub, releases and raw-file hosts were asked nothing')
    finally:
        if failures:
            with open(app_log) as f:
                print(''.join(f.readlines()[-60:]))
        if window:
            window.stdin.close()
            window.wait(10)
        app.terminate()
        app.wait(DEADLINE_S)
        for peer in (mirror, hosts, desktop):
            peer.stop()
    print('%d failed' % len(failures) if failures else 'all checks hold', flush=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
