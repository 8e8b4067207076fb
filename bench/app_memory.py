#!/usr/bin/env python3
"""The desktop application's memory and start-up, measured on the real program.

Run inside scripts/with-test-desktop and scripts/with-dictation-desktop with the build folder as
the first argument (scripts/bench does). Starts `sondrel` in the GTK shell three ways and reports
the resident (RSS), proportional (PSS) and private memory of the application and of every
process under it, from /proc/PID/smaps_rollup, with the machine's load average:
- signed out, at rest 15 s after start;
- signed in against `sondrel-peer desktop`, at rest 15 s after start;
- signed in, after DICTATIONS dictations held on the real hotkey, spoken into the microphone and
  pasted into a text window, as the end-to-end test does.
Each start also reports its start-up marks: from the process start to GTK being ready, to each
window's page having loaded, to the main page's first command being answered, and (signed in) to
dictation being prepared.

With --mappings, each table of the signed-in run is followed by where each process's PSS lies
(the heap, anonymous memory, shared memory such as rendering buffers, files, stacks), and the
growth over the dictations is split the same way.

    app_memory.py BUILD [--dictations N] [--rest S] [--starts K] [--mappings]
"""
import argparse
import base64
import json
import os
import subprocess
import sys
import time

USER = '0f8fad5b-d9cb-469f-a165-70867728950e'
CREDENTIAL = 'snd1.peer.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8'
SERVICE = 'did.avudadorived.oreriv-avuz.u1'
HOTKEY = 'ctrl+alt+space'
SPOKEN = 'hello wired world'
TEXT = 'Hello wired world.'
DEADLINE_S = 60  # against hangs, never a measurement


def b64(text):
    return base64.urlsafe_b64encode(text.encode()).decode().rstrip('=')


def wait_for(predicate, deadline=DEADLINE_S):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def children_by_parent():
    tree = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and parentheses; the fields after its last ")" do not.
        fields = stat[stat.rindex(')') + 2:].split()
        tree.setdefault(int(fields[1]), []).append(int(entry))
    return tree


def process_name(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return '?'


def rollup(pid):
    """RSS, PSS and private memory in KiB of one process, or None once it has gone."""
    values = {}
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and parts[0] in ('Rss:', 'Pss:', 'Private_Clean:',
                                                    'Private_Dirty:'):
                    values[parts[0][:-1]] = int(parts[1])
    except OSError:
        return None
    private = values.get('Private_Clean', 0) + values.get('Private_Dirty', 0)
    return values.get('Rss', 0), values.get('Pss', 0), private


def mapping_kind(name):
    if name == '[heap]':
        return 'heap'
    if name.startswith('[stack'):
        return 'stack'
    if not name:
        return 'anonymous'
    if name.startswith(('/memfd:', '/dev/shm/', '/SYSV')) or ' (deleted)' in name:
        return 'shared memory'
    if name.startswith('/'):
        return 'files'
    return 'other'


def mappings(pid):
    """{kind: PSS KiB} of one process's mappings, or {} once it has gone."""
    kinds, kind = {}, 'other'
    try:
        with open('/proc/%d/smaps' % pid) as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                if '-' in parts[0] and not parts[0].endswith(':'):
                    kind = mapping_kind(' '.join(parts[5:]))
                elif parts[0] == 'Pss:':
                    kinds[kind] = kinds.get(kind, 0) + int(parts[1])
    except OSError:
        return {}
    return kinds


def measure_mappings(root_pid):
    """{(name, pid): {kind: PSS KiB}} of the process and everything under it."""
    tree = children_by_parent()
    out, todo = {}, [root_pid]
    while todo:
        pid = todo.pop(0)
        todo.extend(sorted(tree.get(pid, [])))
        out[(process_name(pid), pid)] = mappings(pid)
    return out


def print_mappings(title, before, after=None):
    kinds = ['heap', 'anonymous', 'shared memory', 'files', 'stack', 'other']
    print('\n%s: PSS MiB by mapping' % title)
    print('| process | %s |' % ' | '.join(kinds))
    print('|---|%s' % ('---|' * len(kinds)))
    for key, sizes in after.items() if after else before.items():
        base = before.get(key, {}) if after else {}
        cells = ['%+.1f' % ((sizes.get(k, 0) - base.get(k, 0)) / 1024) if after else
                 '%.1f' % (sizes.get(k, 0) / 1024) for k in kinds]
        print('| %s | %s |' % (key[0], ' | '.join(cells)))
    sys.stdout.flush()


def measure(root_pid):
    """[(name, rss, pss, private)] of the process and everything under it; the sandbox's helpers
    too."""
    tree = children_by_parent()
    rows, todo = [], [root_pid]
    while todo:
        pid = todo.pop(0)
        todo.extend(sorted(tree.get(pid, [])))
        sizes = rollup(pid)
        if sizes is not None:
            rows.append((process_name(pid),) + sizes)
    return rows


def print_table(title, rows):
    # PSS shares each library page among every process on the machine that maps it, so on a
    # shared machine it falls as other WebKit programs run; the private column (pages no other
    # process maps) does not, and compares runs.
    print('\n%s (load average %s)' % (title, ' '.join('%.2f' % a for a in os.getloadavg())))
    print('| process | RSS MiB | PSS MiB | private MiB |')
    print('|---|---|---|---|')
    for name, rss, pss, private in rows:
        print('| %s | %.1f | %.1f | %.1f |' % (name, rss / 1024, pss / 1024, private / 1024))
    print('| all | %.1f | %.1f | %.1f |' % tuple(sum(r[k] for r in rows) / 1024 for k in (1, 2, 3)),
          flush=True)


class App:
    """One run of `sondrel`, its log kept in a file, its start-up marks read from it."""

    def __init__(self, build, scratch, name, env):
        self.log_path = os.path.join(scratch, name + '.log')
        env = dict(env, SONDREL_STARTUP_MARKS='1')
        self.started = time.monotonic_ns()
        self.process = subprocess.Popen([os.path.join(build, 'sondrel')], env=env,
                                        stdout=open(self.log_path, 'w'),
                                        stderr=subprocess.STDOUT)

    def sleep_until(self, seconds):
        """Sleeps until `seconds` after the process start."""
        time.sleep(max(0.0, seconds - (time.monotonic_ns() - self.started) / 1e9))

    def lines(self):
        with open(self.log_path, errors='replace') as f:
            return f.readlines()

    def logged(self, text):
        return any(text in line for line in self.lines())

    def marks(self):
        """{mark: ms after the process start}, first occurrence of each."""
        out = {}
        for line in self.lines():
            if '[startup] mark=' not in line:
                continue
            fields = dict(f.split('=', 1) for f in line.split() if '=' in f)
            name, at = fields.get('mark'), fields.get('monotonic_ns', '')
            if name and 'window' in fields:
                name += ' ' + fields['window']
            if name and at.isdigit() and name not in out:
                out[name] = (int(at) - self.started) / 1e6
        return out

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def print_marks(title, marks):
    print('\n%s: start-up marks (ms after the process start)' % title)
    for name, at in sorted(marks.items(), key=lambda item: item[1]):
        print('  %-34s %8.1f' % (name, at))
    sys.stdout.flush()


def signed_out(build, scratch, rest, starts):
    env = dict(os.environ)
    for k in range(starts):
        app = App(build, scratch, 'signed-out-%d' % k, env)
        try:
            wait_for(lambda: app.logged('mark=first_reply window=main'), deadline=rest)
            if k == starts - 1:
                app.sleep_until(rest)
                print_table('signed out, at rest %d s after start' % rest, measure(app.process.pid))
            print_marks('signed out, start %d' % (k + 1), app.marks())
        finally:
            app.stop()


def signed_in(build, scratch, rest, dictations, by_mapping):
    subprocess.run(['secret-tool', 'store', '--label=Sondrel', 'service', SERVICE, 'account',
                    'account'], input=CREDENTIAL.encode(), check=True)
    capability = '.'.join([b64('{"alg":"peer"}'),
                           b64(json.dumps({'sub': USER}, separators=(',', ':'))),
                           b64('peer-signature')])
    reply = json.dumps({'text': TEXT, 'provider': 'peer', 'model': 'scripted'})
    connection = {'steps': [{'send': {'message_type': 'session_started', 'session_id': 's-1'}},
                            {'wait': 'commit'},
                            {'commit_if_heard': {'text': SPOKEN.lower()}}]}
    script = os.path.join(scratch, 'peer.json')
    with open(script, 'w') as f:
        json.dump({'broker': {'credential': CREDENTIAL, 'user_id': USER},
                   'speech': {'api': {'capabilities': [capability],
                                      'routes': [{'method': 'POST',
                                                  'path': '/v1/dictation/cleanup',
                                                  'replies': [{'body': reply}]}]},
                              'connections': [connection]}}, f)
    peer = subprocess.Popen([os.path.join(build, 'tests/peers/sondrel-peer'), 'desktop',
                             '--script', script], stdout=subprocess.PIPE)
    port = peer.stdout.readline().decode().split()[-1]
    base = 'http://127.0.0.1:' + port
    env = dict(os.environ, SONDREL_AUTH_URL=base, SONDREL_API_URL=base,
               SONDREL_SPEECH_URL='ws://127.0.0.1:' + port)
    app = App(build, scratch, 'signed-in', env)
    window = None
    try:
        if not wait_for(lambda: app.logged('[auth-gate] stage=prepare_dictation code=ok')):
            raise SystemExit('app_memory: dictation was never prepared')
        app.sleep_until(rest)
        at_rest = measure(app.process.pid)
        print_table('signed in, at rest %d s after start' % rest, at_rest)
        if by_mapping:
            rest_mappings = measure_mappings(app.process.pid)
            print_mappings('signed in, at rest', rest_mappings)
        print_marks('signed in', app.marks())

        window = subprocess.Popen([os.path.join(build, 'tests/sondrel-test-text-window')],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def ask(line):
            window.stdin.write(line + '\n')
            window.stdin.flush()
            return window.stdout.readline().strip()

        if window.stdout.readline().strip() != 'ready':
            raise SystemExit('app_memory: the text window did not start')
        speech = os.path.join(scratch, 'speech.wav')
        subprocess.run(['espeak-ng', '-a', '200', '-w', speech, SPOKEN], check=True)
        started = time.monotonic()
        for done in range(1, dictations + 1):
            subprocess.run(['xdotool', 'keydown', HOTKEY], check=True)
            time.sleep(0.4)  # the capture and the socket start while the key is down
            subprocess.run(['paplay', '--device=vmic', speech], check=True)
            subprocess.run(['xdotool', 'keyup', HOTKEY], check=True)
            if not wait_for(lambda: json.loads(ask('text')).count(TEXT) >= done):
                raise SystemExit('app_memory: dictation %d was not pasted' % done)
            if done % 50 == 0:
                print('  %d dictations in %.0f s' % (done, time.monotonic() - started), flush=True)
        time.sleep(5)  # the history writer and the timing summary finish
        after = measure(app.process.pid)
        print_table('signed in, after %d dictations' % dictations, after)
        grown = [(sum(r[k] for r in after) - sum(r[k] for r in at_rest)) / 1024 for k in (2, 3)]
        print('PSS growth over the dictations: %.1f MiB (private: %.1f MiB)' % tuple(grown),
              flush=True)
        if by_mapping:
            print_mappings('growth over the dictations', rest_mappings,
                           measure_mappings(app.process.pid))
    finally:
        if window:
            window.stdin.close()
            window.wait(10)
        app.stop()
        peer.terminate()
        peer.wait(30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build')
    parser.add_argument('--dictations', type=int, default=200)
    parser.add_argument('--rest', type=int, default=15)
    parser.add_argument('--starts', type=int, default=3)
    parser.add_argument('--mappings', action='store_true')
    args = parser.parse_args()
    if not os.environ.get('DISPLAY') or not os.environ.get('XDG_RUNTIME_DIR'):
        print('app_memory: no display: run it inside scripts/with-test-desktop and '
              'scripts/with-dictation-desktop')
        return 0
    scratch = os.path.join(os.environ['XDG_RUNTIME_DIR'], 'app-memory')
    os.makedirs(scratch, exist_ok=True)
    signed_out(args.build, scratch, args.rest, args.starts)
    signed_in(args.build, scratch, args.rest, args.dictations, args.mappings)
    return 0


if __name__ == '__main__':
    sys.exit(main())
