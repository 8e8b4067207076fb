#!/usr/bin/env python3
"""Meeting documents survive SIGKILL of the real application.

`sondrel` runs in the browser shell on a private data folder holding three meetings and one damaged
"meeting.json". Over its bridge the script signs in with update_account_gate, then renames and tags
the meetings in a loop, journaling each acknowledged command, and kills the process with SIGKILL at
seeded random moments. After each kill every document must read as JSON and hold the last
acknowledged title or one still in flight; the damaged document must be unchanged byte for byte.
Exit 0 when every check holds, 1 otherwise. The build folder is the first argument.
"""
import base64
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

USER = 'meetings-kill-user'
IDS = ['00000000-0000-4000-8000-00000000000%d' % k for k in range(3)]
DAMAGED_ID = '00000000-0000-4000-8000-000000000099'
DAMAGED = b'{"id": "' + DAMAGED_ID.encode() + b'", "title": '
DEADLINE_S = 60  # against hangs, never a measurement
failures = []


def check(condition, what):
    if not condition:
        print('FAIL ' + what, flush=True)
        failures.append(what)


def meeting(mid):
    return {'id': mid, 'title': 'start', 'createdAtMs': 1000, 'durationSeconds': None,
            'source': 'recording', 'engine': 'local', 'summaryEngine': 'local', 'status': 'ready',
            'statusMessage': None, 'speakers': [{'id': 's1', 'name': None}], 'turns': [],
            'autoTitle': True, 'summary': None, 'chat': [], 'tags': [], 'updatedAtMs': 1000}


class Bridge:
    """A minimal WebSocket client of the browser shell's bridge."""

    def __init__(self, port, token):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=DEADLINE_S)
        key = base64.b64encode(os.urandom(16)).decode()
        request = ('GET /bridge?window=main&token=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n'
                   'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\n'
                   'Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%d\r\n\r\n'
                   % (token, port, key, port))
        self.sock.sendall(request.encode())
        head = b''
        while b'\r\n\r\n' not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError('closed during the handshake')
            head += chunk
        if not head.startswith(b'HTTP/1.1 101'):
            raise ConnectionError(head.decode(errors='replace'))
        self.next_id = 0

    def _read(self, n):
        data = b''
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError('closed')
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack('>H', len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack('>Q', len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def receive(self):
        while True:
            first, second = self._read(2)
            length = second & 0x7f
            if length == 126:
                length = struct.unpack('>H', self._read(2))[0]
            elif length == 127:
                length = struct.unpack('>Q', self._read(8))[0]
            payload = self._read(length)
            if first & 0x0f == 1:
                return json.loads(payload)
            if first & 0x0f == 8:
                raise ConnectionError('closed by the shell')

    def call(self, cmd, args):
        self.next_id += 1
        self.send(json.dumps({'id': self.next_id, 'call': {'cmd': cmd, 'args': args}}))
        while True:
            message = self.receive()
            if message.get('id') == self.next_id:
                return message['reply']


def start(build, env, stderr=subprocess.DEVNULL):
    proc = subprocess.Popen([os.path.join(build, 'sondrel')], env=env, stdout=subprocess.PIPE,
                            stderr=stderr, text=True)
    found = {}

    def read():
        for line in proc.stdout:
            m = re.search(r'window main: http://127\.0\.0\.1:(\d+)/\?window=main&token=(\w+)', line)
            if m and 'port' not in found:
                found['port'], found['token'] = int(m.group(1)), m.group(2)
    threading.Thread(target=read, daemon=True).start()
    end = time.monotonic() + DEADLINE_S
    while 'port' not in found and time.monotonic() < end and proc.poll() is None:
        time.sleep(0.05)
    if 'port' not in found:
        proc.kill()
        raise RuntimeError('sondrel did not announce its main window')
    return proc, Bridge(found['port'], found['token'])


def main():
    build = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix='sondrel-meeting-kill-')
    try:
        data = os.path.join(scratch, 'data')
        runtime = os.path.join(scratch, 'runtime')
        os.makedirs(runtime, mode=0o700)
        root = os.path.join(data, 'com.kavrint.sondrel', 'meetings', USER)
        for mid in IDS:
            os.makedirs(os.path.join(root, mid))
            with open(os.path.join(root, mid, 'meeting.json'), 'w') as f:
                json.dump(meeting(mid), f, indent=2)
        os.makedirs(os.path.join(root, DAMAGED_ID))
        with open(os.path.join(root, DAMAGED_ID, 'meeting.json'), 'wb') as f:
            f.write(DAMAGED)
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        env.update({'SONDREL_SHELL': 'browser', 'XDG_DATA_HOME': data, 'XDG_RUNTIME_DIR': runtime,
                    'HOME': scratch})
        config = {'supabaseUrl': 'https://auth.invalid', 'anonKey': 'anon', 'accessToken': 'token',
                  'userId': USER}

        rng = random.Random(20261216)
        acked = {k: 'start' for k in range(3)}
        in_flight = {k: [] for k in range(3)}
        acks = 0
        for run in range(8):
            proc, bridge = start(build, env)
            reply = bridge.call('update_account_gate', {'config': config})
            check(reply.get('ok'), 'update_account_gate: %r' % reply)
            # The commands go out from a thread; the kill lands at a random moment among them.
            stop = threading.Event()

            def work():
                nonlocal acks
                i = 0
                try:
                    while not stop.is_set():
                        k = i % 3
                        title = 'r%d-%d' % (run, i)
                        in_flight[k].append(title)
                        r = bridge.call('meeting_set_title', {'id': IDS[k], 'title': title})
                        if not r.get('ok'):
                            check(False, 'meeting_set_title: %r' % r)
                            return
                        r = bridge.call('meeting_set_tags', {'id': IDS[k], 'tags': [title, 'x']})
                        if r.get('ok'):
                            acked[k] = title
                            in_flight[k] = []
                            acks += 1
                        i += 1
                except (ConnectionError, OSError):
                    pass
            worker = threading.Thread(target=work)
            worker.start()
            time.sleep(0.2 + rng.random() * 0.8)
            proc.kill()
            proc.wait(DEADLINE_S)
            stop.set()
            worker.join(DEADLINE_S)
            for k, mid in enumerate(IDS):
                with open(os.path.join(root, mid, 'meeting.json'), 'rb') as f:
                    raw = f.read()
                try:
                    doc = json.loads(raw.decode('utf-8'))
                except ValueError as e:
                    check(False, 'run %d: %s does not read: %s' % (run, mid, e))
                    continue
                allowed = [acked[k]] + in_flight[k]
                check(doc.get('title') in allowed,
                      'run %d: %s holds %r, not one of %r' % (run, mid, doc.get('title'), allowed))
            with open(os.path.join(root, DAMAGED_ID, 'meeting.json'), 'rb') as f:
                check(f.read() == DAMAGED, 'run %d: the damaged document changed' % run)
        check(acks > 0, 'no command was ever acknowledged')
        print('%d acknowledged renames over 8 kills' % acks, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
