#!/usr/bin/env python3
"""A meeting's live transcript through the real application, on the test desktop.

Run inside scripts/with-test-desktop and scripts/with-dictation-desktop (its PulseAudio has the
null sink "vmic", whose monitor is the microphone; the script adds "vspk" as the default sink,
what the computer plays), with the build folder as the first argument. The credential is stored
with secret-tool; one `sondrel-peer desktop` serves the broker, the live token and the meeting
socket in its voice-activity mode; `sondrel` runs in the browser shell, restores the session over
its bridge as the page does (the session, then the preparation, which gives the account gate the
native capability that the live token needs), and records with screen hints on while the meeting
test window shows a gallery whose tile "Dana Smith" is highlighted whenever the other side
speaks. espeak-ng sentences go alternately into vmic and vspk, with pauses between them.

Each cloud run: the turns carry the scripted texts in order, the microphone's as the user's
("s1"), the others' as "Dana Smith"; every turn lies within 0.3 s of its loud stretch of
"audio.wav"; the samples every socket received are those of "audio.wav" from the session's
offset. After every stop the meeting is "ready", "import-finished" is the last event of the
recording (only the audio finishing's updates follow it) and the recorder's slot is empty. The
runs:
  plain  one socket throughout;
  drop   the first socket drops mid-sentence: the next one hears that sentence again from the
         start and it is stored once, in place;
  kill   the peer process is killed after two sentences: the meeting shows that the live
         transcript is unavailable while the recording goes on, and "audio.wav" holds every
         sentence;
  local  a "local" meeting, once the offline engine is set up from a test pack (as the offline
         road does, over the bridge): the recording is cut in the pause after each sentence, the
         stand-in model server gets exactly those stretches of "audio.wav" as WAVs, and the piece
         whose request fails becomes a turn without text over its span.
The second argument names one run, or "cloud" for the first three; without it all four run (the
local one needs the test build's offline catalog).
"audio.wav" is read just before the stop, as far as it was written: the stop finishes it into
"audio.m4a" (levelled AAC), which is checked against the meeting's length and the part read.
Exit 0 when every check holds, 1 otherwise, 77 (skipped) without a display or PulseAudio.
"""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dictation_road as road  # noqa: E402  (the shared credential, checks and waits)
from meeting_store_kill import Bridge  # noqa: E402

USER = road.USER
CREDENTIAL = road.CREDENTIAL
SERVICE = road.SERVICE
DEADLINE_S = 60  # against hangs, never a measurement
failures = road.failures
STARTED = time.monotonic()


def check(condition, what):
    # Each line says when it was checked: where a slow run spends its time.
    return road.check(condition, '%.1f s: %s' % (time.monotonic() - STARTED, what))

RATE = 16000
LOUD = 1000  # the peer's voice activity: a sample louder than this is speech
QUIET_SAMPLES = RATE  # a second of quiet closes a stretch, as the peer's
PAUSE_S = 1.8  # between sentences: more than the second of quiet, as a real pause
TOLERANCE_S = 0.3
DANA = 'Dana Smith'
UNAVAILABLE = ('Live transcript unavailable: couldn\'t reach Sondrel. The recording continues '
               'and is transcribed when you stop.')
# (sink, what espeak-ng says, what the peer commits for it). The first is long enough for the
# drop run to cut it well inside.
SENTENCES = [
    ('vmic', 'Good morning everyone, thank you for joining the weekly planning call today.',
     'Good morning everyone, thank you for joining.'),
    ('vspk', 'Thanks, I have two items about the budget for next quarter.',
     'Thanks, I have two budget items.'),
    ('vmic', 'Please go ahead with the first one.', 'Please go ahead with the first one.'),
    ('vspk', 'The travel costs went up by ten percent since spring.',
     'The travel costs went up since spring.'),
]


class EventBridge(Bridge):
    """The bridge, keeping every event it reads for later checks."""

    def __init__(self, port, token):
        super().__init__(port, token)
        self.events = []

    def receive(self):
        while True:
            message = self.receive_one()
            if message is not None:
                return message

    def receive_one(self):
        """The next message, or None when it was an event (kept in `events`)."""
        message = Bridge.receive(self)
        if 'event' in message and 'id' not in message:
            self.events.append(message)
            return None
        return message

    def wait_event(self, predicate, deadline_s=DEADLINE_S):
        end = time.monotonic() + deadline_s
        while time.monotonic() < end:
            found = next((e for e in self.events if predicate(e)), None)
            if found is not None:
                return found
            self.sock.settimeout(max(0.05, end - time.monotonic()))
            try:
                self.receive_one()
            except socket.timeout:
                pass
            finally:
                self.sock.settimeout(DEADLINE_S)
        return next((e for e in self.events if predicate(e)), None)


def start_app(build, env, log):
    proc = subprocess.Popen([os.path.join(build, 'sondrel')], env=env, stdout=subprocess.PIPE,
                            stderr=log, text=True)
    found = {}

    def read():
        for line in proc.stdout:
            log.write(line)
            log.flush()
            m = re.search(r'window main: http://127\.0\.0\.1:(\d+)/\?window=main&token=(\w+)', line)
            if m and 'port' not in found:
                found['port'], found['token'] = int(m.group(1)), m.group(2)
    threading.Thread(target=read, daemon=True).start()
    if not road.wait_for(lambda: 'port' in found or proc.poll() is not None, DEADLINE_S) or \
            'port' not in found:
        proc.kill()
        raise RuntimeError('sondrel did not announce its main window')
    return proc, EventBridge(found['port'], found['token'])


def peer_requests(port):
    with urllib.request.urlopen('http://127.0.0.1:%s/__peer/requests' % port,
                                timeout=DEADLINE_S) as reply:
        return json.load(reply)['requests']


def meeting_sockets(requests):
    return [r for r in requests if r['target'].startswith('/v1/speech-to-text/realtime') and
            'commit_strategy=vad' in r['target']]


def socket_samples(entry):
    """The samples of one connection's audio messages, in order, as little-endian bytes."""
    data = b''
    for message in entry.get('messages', []):
        if message.get('binary') or 'data' not in message:
            continue
        try:
            body = json.loads(message['data'])
        except ValueError:
            continue
        if body.get('message_type') == 'input_audio_chunk':
            data += base64.b64decode(body.get('audio_base_64', ''))
    return data


def to_samples(raw):
    return [int.from_bytes(raw[i:i + 2], 'little', signed=True)
            for i in range(0, len(raw) - 1, 2)]


def loud_stretches(samples):
    """(first, end) of every loud stretch, closed by a second of quiet, as the peer finds them."""
    stretches = []
    first = None
    last = 0
    for i, s in enumerate(samples):
        if abs(s) > LOUD:
            if first is None:
                first = i
            last = i
        elif first is not None and i - last >= QUIET_SAMPLES:
            stretches.append((first, last + 1))
            first = None
    if first is not None:
        stretches.append((first, last + 1))
    return stretches


def read_meeting(folder):
    try:
        with open(os.path.join(folder, 'meeting.json')) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def find_offset(wav_data, received):
    """Where `received` sits in `wav_data` (bytes of samples), found from its first sound; None
    when it holds no sound at all."""
    at = next((i for i in range(0, len(received) - 1, 2)
               if received[i:i + 2] != b'\x00\x00'), None)
    if at is None:
        return None
    probe = received[at:at + 3200]
    pos = wav_data.find(probe)
    while pos != -1 and pos % 2:
        pos = wav_data.find(probe, pos + 1)
    return None if pos == -1 else (pos - at) // 2


class MeetingWindow:
    """The meeting test window under a meeting application's process name, its second tile
    named Dana Smith and no tile highlighted."""

    def __init__(self, build, scratch):
        folder = os.path.join(scratch, 'meeting-app')
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, 'zoom')
        shutil.copy(os.path.join(build, 'tests', 'sondrel-test-meeting-window'), exe)
        self.proc = subprocess.Popen([exe, 'Zoom Meeting', '960', '640'], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ, NO_AT_BRIDGE='1',
                                              ASAN_OPTIONS='detect_leaks=0'))
        ready = self.proc.stdout.readline()
        check(ready.startswith('ready '), 'the meeting window is drawn')
        check(self.ask('name 1 ' + DANA) == 'ok', 'the second tile reads ' + DANA)
        check(self.ask('highlight -1') == 'ok', 'no tile is highlighted')

    def ask(self, line):
        self.proc.stdin.write(line + '\n')
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        self.proc.kill()
        self.proc.wait(DEADLINE_S)


def stop_and_check(bridge, folder, meeting_id, label):
    """Stops the recording and checks how it ended: "import-finished" for the meeting, the
    meeting "ready", the recorder slot empty, and nothing of the recording or its live transcript
    after "import-finished" (only the updates of the audio finishing that the retention queues).
    Returns the meeting and "audio.wav" as it was just before the stop (the stop turns it into
    audio.m4a). `label` starts each check's text."""
    with open(os.path.join(folder, 'audio.wav'), 'rb') as f:
        wav = f.read()
    events_before = len(bridge.events)
    reply = bridge.call('meeting_record_stop', {})
    check(reply.get('ok'), label + 'meeting_record_stop: %r' % reply)
    finished = bridge.wait_event(
        lambda e: e['event'] == 'import-finished' and
        (e.get('payload') or {}).get('meetingId') == meeting_id)
    check(finished is not None, label + 'import-finished for the meeting')
    doc = read_meeting(folder)
    check(doc.get('status') == 'ready', label + 'the meeting is ready: %r' % doc.get('status'))
    active = bridge.call('meeting_recorder_active', {})
    check(active.get('ok') and active.get('value') is None,
          label + 'the recorder slot is empty: %r' % active)
    later = [e for e in bridge.events[events_before:]
             if meeting_id in json.dumps(e.get('payload'))]
    after = later[later.index(finished) + 1:] if finished in later else []
    check(finished is not None and all(e['event'] == 'meeting-updated' for e in after),
          label + 'import-finished ends the recording\'s events: %s after it'
          % [e['event'] for e in after])
    return doc, wav


def run(build, name, connections, scratch, speech, kill_after=None):
    """One recording of the sentences; `kill_after` sentences in, the peer is killed."""
    print('--- ' + name, flush=True)
    texts = [s[2] for s in SENTENCES]
    script_file = os.path.join(scratch, name + '.script.json')
    with open(script_file, 'w') as f:
        json.dump({'broker': {'credential': CREDENTIAL, 'user_id': USER},
                   'speech': {'api': {'capabilities': [road.capability()]},
                              'connections': connections, 'vad_texts': texts}}, f)
    data_root = os.path.join(os.environ['XDG_DATA_HOME'], 'com.kavrint.sondrel')
    os.makedirs(data_root, exist_ok=True)
    with open(os.path.join(data_root, 'settings.json'), 'w') as f:
        json.dump({'meetingScreenHints': True}, f)
    peer = subprocess.Popen([os.path.join(build, 'tests', 'peers', 'sondrel-peer'), 'desktop',
                             '--script', script_file], stdout=subprocess.PIPE)
    port = peer.stdout.readline().decode().split()[-1]
    base = 'http://127.0.0.1:' + port
    env = dict(os.environ, SONDREL_SHELL='browser', SONDREL_AUTH_URL=base, SONDREL_API_URL=base,
               SONDREL_SPEECH_URL='ws://127.0.0.1:' + port, ASAN_OPTIONS='detect_leaks=0')
    app_log_path = os.path.join(scratch, name + '.app.log')
    app_log = open(app_log_path, 'w')
    window = MeetingWindow(build, scratch)
    app = None
    requests = []
    try:
        app, bridge = start_app(build, env, app_log)
        session = bridge.call('native_auth_get_session', {})
        check(session.get('ok') and (session.get('value') or {}).get('user', {}).get('id') == USER,
              'the stored credential restores the session: %r' % session)
        # As the page does next: the capability for the product API, which the live token needs.
        prepared = bridge.call('native_auth_prepare_dictation', {})
        check(prepared.get('ok'), 'the session is prepared: %r' % prepared)
        reply = bridge.call('meeting_record_start', {'systemAudio': True, 'mode': 'cloud'})
        if not check(reply.get('ok') and reply['value'].get('notice') is None,
                     'meeting_record_start: %r' % reply):
            return
        meeting_id = reply['value']['meetingId']
        folder = os.path.join(data_root, 'meetings', USER, meeting_id)

        def received():
            sockets = meeting_sockets(peer_requests(port))
            return sum(s.get('speech', {}).get('samples', 0) for s in sockets)

        # The first sentence starts once the socket hears the recording, half a second in.
        check(road.wait_for(lambda: received() >= RATE // 2, DEADLINE_S),
              'the meeting socket receives the recording')
        for index, (sink, words, _) in enumerate(SENTENCES):
            if kill_after is not None and index == kill_after:
                check(road.wait_for(lambda: len(read_meeting(folder).get('turns', [])) >=
                                    kill_after, DEADLINE_S),
                      '%d turns before the peer is killed' % kill_after)
                requests = peer_requests(port)
                peer.kill()
                peer.wait(DEADLINE_S)
                check(road.wait_for(lambda: read_meeting(folder).get('statusMessage') ==
                                    UNAVAILABLE, DEADLINE_S),
                      'the meeting says the live transcript is unavailable')
            if sink == 'vspk':
                window.ask('highlight 1')
            subprocess.run(['paplay', '--device=' + sink, speech[index]], check=True)
            if sink == 'vspk':
                window.ask('highlight -1')
            time.sleep(PAUSE_S)  # the pause, in real time
        expected_turns = kill_after if kill_after is not None else len(SENTENCES)
        check(road.wait_for(lambda: len(read_meeting(folder).get('turns', [])) >= expected_turns,
                            DEADLINE_S), '%d turns stored while recording' % expected_turns)
        if kill_after is None:
            requests = peer_requests(port)
        doc, wav = stop_and_check(bridge, folder, meeting_id, '')
        if kill_after is not None:
            check(doc.get('statusMessage') == UNAVAILABLE,
                  'the notice stays on the meeting: %r' % doc.get('statusMessage'))
        check_turns(doc, wav, requests, expected_turns, name)
        # The quit waits for the audio finishing, which leaves the transcript as it was.
        app.terminate()
        app.wait(DEADLINE_S)
        final = read_meeting(folder)
        check(final.get('turns') == doc.get('turns') and final.get('status') == 'ready',
              'the finished meeting keeps its turns and stays ready')
        check_finished_audio(folder, final, wav)
    finally:
        if failures:
            with open(app_log_path) as f:
                print(''.join(f.readlines()[-40:]))
        window.close()
        if app is not None:
            app.terminate()
            app.wait(DEADLINE_S)
        if peer.poll() is None:
            peer.terminate()
            peer.wait(DEADLINE_S)
        app_log.close()


def check_turns(doc, wav, requests, expected_turns, name):
    declared = int.from_bytes(wav[40:44], 'little')
    data = wav[44:]
    data = data[:len(data) - len(data) % 2]
    check(declared <= len(data), '%s: the header declares %d of %d bytes'
          % (name, declared, len(data)))
    samples = to_samples(data)
    stretches = loud_stretches(samples)
    check(len(stretches) == len(SENTENCES),
          '%s: %d loud stretches in audio.wav for %d sentences: %s'
          % (name, len(stretches), len(SENTENCES),
             [(round(a / RATE, 2), round(b / RATE, 2)) for a, b in stretches]))
    turns = doc.get('turns', [])
    speakers = {s['id']: s.get('name') for s in doc.get('speakers', [])}
    check([t.get('text') for t in turns] == [s[2] for s in SENTENCES[:expected_turns]],
          '%s: the turns carry the scripted texts in order: %r'
          % (name, [t.get('text') for t in turns]))
    for index, turn in enumerate(turns[:min(len(turns), len(stretches), expected_turns)]):
        sink = SENTENCES[index][0]
        if sink == 'vmic':
            check(turn.get('speakerId') == 's1', '%s: turn %d is the user\'s: %r'
                  % (name, index, turn.get('speakerId')))
        else:
            check(speakers.get(turn.get('speakerId')) == DANA, '%s: turn %d is %s\'s: %r of %r'
                  % (name, index, DANA, turn.get('speakerId'), speakers))
        start, end = stretches[index][0] / RATE, stretches[index][1] / RATE
        check(abs(turn['start'] - start) <= TOLERANCE_S and abs(turn['end'] - end) <= TOLERANCE_S,
              '%s: turn %d at %.2f-%.2f s, its speech at %.2f-%.2f s'
              % (name, index, turn['start'], turn['end'], start, end))
    sockets = meeting_sockets(requests)
    check(len(sockets) >= 1, '%s: a meeting socket' % name)
    for number, entry in enumerate(sockets):
        got = socket_samples(entry)
        count = len(got) // 2
        check(count == entry.get('speech', {}).get('samples'),
              '%s: socket %d: the record counts %r samples, its messages hold %d'
              % (name, number, entry.get('speech', {}).get('samples'), count))
        check(not entry.get('speech', {}).get('faults'), '%s: socket %d: faults %r'
              % (name, number, entry.get('speech', {}).get('faults')))
        offset = find_offset(data, got)
        if not check(offset is not None, '%s: socket %d heard the recording' % (name, number)):
            continue
        if number == 0:
            check(offset == 0, '%s: the first socket starts with the recording, not at %.2f s'
                  % (name, offset / RATE))
        if name == 'drop' and number == 0 and stretches:
            check(stretches[0][0] < count < stretches[0][1],
                  'drop: the first socket ends at %.2f s, inside the first sentence %.2f-%.2f s'
                  % (count / RATE, stretches[0][0] / RATE, stretches[0][1] / RATE))
        if name == 'drop' and number == 1 and stretches:
            check(offset <= stretches[0][0], 'drop: the second socket starts at %.2f s, before '
                  'the first sentence at %.2f s' % (offset / RATE, stretches[0][0] / RATE))
        # Compared as far as the file was read before the stop.
        overlap = min(count, len(data) // 2 - offset)
        same = got[:overlap * 2] == data[offset * 2:(offset + overlap) * 2]
        check(same and overlap > 0, '%s: socket %d: %d samples from %.2f s equal audio.wav'
              % (name, number, overlap, offset / RATE))
        print('%s: socket %d heard %.2f s from %.2f s' % (name, number, count / RATE,
                                                          offset / RATE), flush=True)
    return stretches, sockets


def check_finished_audio(folder, doc, wav):
    """The finished recording is as long as the meeting, and at least as long as what was read
    before the stop."""
    wav_path = os.path.join(folder, 'audio.wav')
    m4a_path = os.path.join(folder, 'audio.m4a')
    path = wav_path if os.path.exists(wav_path) else m4a_path
    decoded = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-f', 's16le', '-ac', '1',
                              '-ar', str(RATE), '-'], capture_output=True)
    check(decoded.returncode == 0, 'ffmpeg %s: %s' % (os.path.basename(path),
                                                     decoded.stderr.decode(errors='replace')))
    seconds = len(decoded.stdout) / 2 / RATE
    tolerance = 1e-9 if path == wav_path else 0.05
    duration = doc.get('durationSeconds') or 0
    check(abs(seconds - duration) <= tolerance, '%s holds %.3f s, the meeting says %.3f s'
          % (os.path.basename(path), seconds, duration))
    check(seconds + tolerance >= (len(wav) - 44) / 2 / RATE,
          '%s holds %.3f s, %.3f s were recorded before the stop'
          % (os.path.basename(path), seconds, (len(wav) - 44) / 2 / RATE))


# The local run. The speech model answers the setup's speed check (the sample holds "country"),
# then one piece after another; the third piece's request fails.
SAMPLE_SENTENCE = 'Ask not what your country can do for you.'
FAILED_PIECE = 2
SETUP_DEADLINE_S = 180  # a setup downloads, hashes, unpacks and starts two servers; against hangs
CUT_MAX = 479999
CUT_MIN = 64000
QUIET_SUM = 1600000  # over the last half second: an average magnitude below 200
CHUNK = 1600


def local_cuts(samples):
    """The pieces the local path cuts from `samples`, chunk by chunk: (start, end) in samples."""
    pieces = []
    start = 0
    for at in range(CHUNK, len(samples) + 1, CHUNK):
        n = at - start
        if n > CUT_MAX or (n >= CUT_MIN and sum(abs(v) for v in samples[at - 8000:at]) < QUIET_SUM):
            pieces.append((start, at))
            start = at
    return pieces


def loud_piece(samples, piece):
    a, b = piece
    squares = sum(v * v for v in samples[a:b])
    return (squares / max(b - a, 1)) ** 0.5 / 32768 > 0.003


def wav_payload(wav_bytes):
    """The samples of a 16 kHz mono 16-bit WAV as bytes, checked for that format."""
    if wav_bytes[:4] != b'RIFF' or wav_bytes[8:12] != b'WAVE':
        return None
    at = 12
    fmt = None
    while at + 8 <= len(wav_bytes):
        chunk_id = wav_bytes[at:at + 4]
        size = int.from_bytes(wav_bytes[at + 4:at + 8], 'little')
        body = wav_bytes[at + 8:at + 8 + size]
        if chunk_id == b'fmt ':
            fmt = (int.from_bytes(body[2:4], 'little'), int.from_bytes(body[4:8], 'little'),
                   int.from_bytes(body[14:16], 'little'))
        elif chunk_id == b'data':
            return body if fmt == (1, RATE, 16) else None
        at += 8 + size + size % 2
    return None


def piece_wavs(record_path):
    """The WAV of every speech request the model server got, in order."""
    try:
        with open(record_path) as f:
            requests = json.load(f).get('requests', [])
    except (OSError, ValueError):
        return []
    wavs = []
    for request in requests:
        if request.get('target') != '/v1/chat/completions':
            continue
        try:
            body = json.loads(request.get('body') or '{}')
        except ValueError:
            continue
        for message in body.get('messages', []):
            content = message.get('content')
            for part in content if isinstance(content, list) else []:
                if isinstance(part, dict) and part.get('type') == 'input_audio':
                    wavs.append(base64.b64decode(part['input_audio']['data']))
    return wavs


def run_local(build, scratch, speech):
    print('--- local', flush=True)
    texts = [s[2] for s in SENTENCES]
    speech_record = os.path.join(scratch, 'speech-server.json')
    replies = [{'content': SAMPLE_SENTENCE}]
    for index, text in enumerate(texts):
        replies.append({'status': 500, 'content': 'no'} if index == FAILED_PIECE
                       else {'content': text})
    speech_script = {'record': speech_record, 'replies': replies}
    words40 = ' '.join(['word'] * 40)
    cleanup_script = {'replies': [{'content': words40}]}
    pack_folder = os.path.join(scratch, 'pack')
    shutil.rmtree(pack_folder, ignore_errors=True)
    made = subprocess.run([os.path.join(build, 'tests', 'sondrel-test-offline-pack'), pack_folder,
                           json.dumps(speech_script), json.dumps(cleanup_script)],
                          stdout=subprocess.PIPE, check=True)
    pack = json.loads(made.stdout)

    def serve(kind, script, name):
        path = os.path.join(scratch, name + '.script.json')
        with open(path, 'w') as f:
            json.dump(script, f)
        process = subprocess.Popen([os.path.join(build, 'tests', 'peers', 'sondrel-peer'), kind,
                                    '--script', path], stdout=subprocess.PIPE)
        return process, 'http://127.0.0.1:' + process.stdout.readline().decode().split()[-1]

    mirror, mirror_url = serve('mirror', {'files': pack['mirror_files']}, 'mirror')
    hosts, hosts_url = serve('mirror', {'files': []}, 'hosts')
    desktop, base = serve('desktop', {'broker': {'credential': CREDENTIAL, 'user_id': USER},
                                      'speech': {'api': {'capabilities': [road.capability()]},
                                                 'connections': []}}, 'local-desktop')
    data_root = os.path.join(os.environ['XDG_DATA_HOME'], 'com.kavrint.sondrel')
    os.makedirs(data_root, exist_ok=True)
    with open(os.path.join(data_root, 'settings.json'), 'w') as f:
        json.dump({'meetingScreenHints': True}, f)
    env = dict(os.environ, SONDREL_SHELL='browser', SONDREL_AUTH_URL=base, SONDREL_API_URL=base,
               SONDREL_SPEECH_URL='ws' + base[4:], SONDREL_UPDATE_URL=base,
               SONDREL_IP_LOCATION_URL=base, SONDREL_MODEL_MIRROR_URL=mirror_url,
               SONDREL_MODEL_HUB_URL=hosts_url, SONDREL_RUNTIME_RELEASES_URL=hosts_url,
               SONDREL_RAW_FILES_URL=hosts_url, SONDREL_TEST_OFFLINE_CATALOG=pack['catalog'],
               ASAN_OPTIONS='detect_leaks=0')
    app_log_path = os.path.join(scratch, 'local.app.log')
    app_log = open(app_log_path, 'w')
    window = MeetingWindow(build, scratch)
    app = None
    try:
        app, bridge = start_app(build, env, app_log)
        session = bridge.call('native_auth_get_session', {})
        check(session.get('ok') and (session.get('value') or {}).get('user', {}).get('id') == USER,
              'local: the stored credential restores the session: %r' % session)
        check(bridge.call('native_auth_prepare_dictation', {}).get('ok'),
              'local: the session is prepared')
        check(bridge.call('offline_initialize', {}).get('ok'), 'local: offline_initialize')
        started = bridge.call('offline_start', {'pack': 't-clean', 'download': True})
        check(started.get('ok'), 'local: offline_start: %r' % started)

        def phase():
            return (bridge.call('offline_status', {}).get('value') or {}).get('phase')
        road.wait_for(lambda: phase() in ('ready', 'failed', 'off'), SETUP_DEADLINE_S)
        status = bridge.call('offline_status', {}).get('value') or {}
        if not check(status.get('phase') == 'ready', 'local: the offline engine is ready: %r'
                     % status):
            return
        setup_requests = len(piece_wavs(speech_record))
        reply = bridge.call('meeting_record_start', {'systemAudio': True, 'mode': 'local'})
        if not check(reply.get('ok') and reply['value'].get('notice') is None,
                     'local: meeting_record_start: %r' % reply):
            return
        meeting_id = reply['value']['meetingId']
        folder = os.path.join(data_root, 'meetings', USER, meeting_id)
        wav_path = os.path.join(folder, 'audio.wav')
        # The first sentence starts once the recording holds half a second.
        check(road.wait_for(lambda: os.path.exists(wav_path) and
                            os.path.getsize(wav_path) >= 44 + RATE, DEADLINE_S),
              'local: the recording is written')
        for index, (sink, _, _) in enumerate(SENTENCES):
            if sink == 'vspk':
                window.ask('highlight 1')
            subprocess.run(['paplay', '--device=' + sink, speech[index]], check=True)
            if sink == 'vspk':
                window.ask('highlight -1')
            time.sleep(PAUSE_S)  # the pause, in real time
        check(road.wait_for(lambda: len(read_meeting(folder).get('turns', [])) >= len(SENTENCES),
                            DEADLINE_S), 'local: %d turns stored while recording' % len(SENTENCES))
        doc, wav = stop_and_check(bridge, folder, meeting_id, 'local: ')
        check_local_turns(doc, wav, piece_wavs(speech_record)[setup_requests:])
        with open(app_log_path) as f:
            logged = [line for line in f if '[Meetings] Live transcription failed: ' in line]
        check(len(logged) == 1, 'local: one line about the failed piece: %r' % logged)
        app.terminate()
        app.wait(DEADLINE_S)
        final = read_meeting(folder)
        check(final.get('turns') == doc.get('turns') and final.get('status') == 'ready',
              'local: the finished meeting keeps its turns and stays ready')
        check_finished_audio(folder, final, wav)
    finally:
        if failures:
            with open(app_log_path) as f:
                print(''.join(f.readlines()[-40:]))
        window.close()
        if app is not None:
            app.terminate()
            app.wait(DEADLINE_S)
        for process in (mirror, hosts, desktop):
            process.terminate()
            process.wait(DEADLINE_S)
        app_log.close()


def check_local_turns(doc, wav, wavs):
    data = wav[44:]
    data = data[:len(data) - len(data) % 2]
    samples = to_samples(data)
    stretches = loud_stretches(samples)
    check(len(stretches) == len(SENTENCES), 'local: %d loud stretches in audio.wav for %d '
          'sentences' % (len(stretches), len(SENTENCES)))
    pieces = [p for p in local_cuts(samples) if loud_piece(samples, p)]
    print('local: pieces %s' % [(a / RATE, b / RATE) for a, b in pieces], flush=True)
    # Every sentence in a piece of its own, cut in the pause after it.
    check(len(pieces) == len(SENTENCES) and
          all(a <= s[0] and s[1] <= b for (a, b), s in zip(pieces, stretches)),
          'local: one piece per sentence: pieces %s, speech %s'
          % ([(a / RATE, b / RATE) for a, b in pieces],
             [(a / RATE, b / RATE) for a, b in stretches]))
    payloads = [wav_payload(w) for w in wavs]
    check(len(payloads) == len(pieces), 'local: the model server got %d pieces, %d expected'
          % (len(payloads), len(pieces)))
    for index, (payload, (a, b)) in enumerate(zip(payloads, pieces)):
        check(payload == data[a * 2:b * 2], 'local: piece %d (%.1f-%.1f s) is audio.wav\'s '
              'stretch, as a 16 kHz mono WAV' % (index, a / RATE, b / RATE))
    turns = doc.get('turns', [])
    speakers = {s['id']: s.get('name') for s in doc.get('speakers', [])}
    expected = [None if i == FAILED_PIECE else s[2] for i, s in enumerate(SENTENCES)]
    check([t.get('text') for t in turns] == expected,
          'local: the turns carry the model\'s texts, the failed piece none: %r'
          % [t.get('text') for t in turns])
    for index, (turn, (a, b)) in enumerate(zip(turns, pieces)):
        check(abs(turn['start'] - a / RATE) < 1e-6 and abs(turn['end'] - b / RATE) < 1e-6,
              'local: turn %d spans its piece %.1f-%.1f s: %.3f-%.3f s'
              % (index, a / RATE, b / RATE, turn['start'], turn['end']))
        if SENTENCES[index][0] == 'vmic':
            check(turn.get('speakerId') == 's1', 'local: turn %d is the user\'s: %r'
                  % (index, turn.get('speakerId')))
        else:
            check(speakers.get(turn.get('speakerId')) == DANA, 'local: turn %d is %s\'s: %r'
                  % (index, DANA, speakers.get(turn.get('speakerId'))))


def main():
    if not os.environ.get('DISPLAY') or shutil.which('paplay') is None or \
            shutil.which('pactl') is None or shutil.which('espeak-ng') is None:
        print('no display, PulseAudio or espeak-ng: skipped')
        return 77
    build = sys.argv[1]
    scratch = os.path.join(os.environ['XDG_RUNTIME_DIR'], 'live-meeting-road')
    os.makedirs(scratch, exist_ok=True)
    subprocess.run(['pactl', 'load-module', 'module-null-sink', 'sink_name=vspk'], check=True,
                   capture_output=True)
    subprocess.run(['pactl', 'set-default-sink', 'vspk'], check=True)
    subprocess.run(['secret-tool', 'store', '--label=Sondrel', 'service', SERVICE, 'account',
                    'account'], input=CREDENTIAL.encode(), check=True)
    speech = []
    for index, (_, words, _) in enumerate(SENTENCES):
        path = os.path.join(scratch, 'sentence-%d.wav' % index)
        subprocess.run(['espeak-ng', '-a', '200', '-w', path, words], check=True)
        speech.append(path)
    # "cloud" runs the three cloud runs; "all" adds the local one, which needs the test build's
    # offline catalog; one name runs that run alone.
    scenario = sys.argv[2] if len(sys.argv) > 2 else 'all'
    vad = {'steps': [{'vad': True}]}

    def took(name):
        print('%s: done %.0f s into the test' % (name, time.monotonic() - STARTED), flush=True)
    if scenario in ('all', 'cloud', 'plain'):
        run(build, 'plain', [vad], scratch, speech)
        took('plain')
    if scenario in ('all', 'cloud', 'drop'):
        # Dropped 2.5 s into the recording: two seconds into the first sentence (it starts half a
        # second in and lasts nearly four), well inside it; the next socket opens with what was
        # unsettled, the whole sentence.
        dropped = {'steps': [{'wait': {'samples': 5 * RATE // 2}}, {'drop': True}]}
        run(build, 'drop', [dropped, vad], scratch, speech)
        took('drop')
    if scenario in ('all', 'cloud', 'kill'):
        run(build, 'kill', [vad], scratch, speech, kill_after=2)
        took('kill')
    if scenario in ('all', 'local'):
        run_local(build, scratch, speech)
        took('local')
    print('failures: %d' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
