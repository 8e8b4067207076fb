#!/usr/bin/env python3
"""A meeting recording through the real application on a private PulseAudio server.

Two null sinks: "vmic", whose monitor is the default source (the microphone), and "vspk", the
default sink (what the computer plays). `sondrel` runs in the browser shell; over its bridge the
script signs in with update_account_gate and starts a recording with system audio. paplay plays
440 Hz into vmic and 1 kHz into vspk at known levels; then vmic and vspk are unloaded while the
recording goes on, and the recording is stopped. The finished "audio.m4a" must be 48 kHz mono AAC
as long as the meeting's stored duration, its two tones at their levels against each other within
1 dB (the exact levels where the finishing failed and "audio.wav" stayed); the
microphone's loss must be reported on standard error and every earlier sample kept. Then a few
recordings are killed with SIGKILL at seeded moments: "meeting.json" still reads "recording",
"audio.wav" opens and its header covers whole five-second blocks, and the next meetings_list shows
the meeting stopped with "Stopped when Sondrel quit.". Last, with a pipe source as the microphone
and no sink at all, a start with system audio records the microphone alone, with the notice and
the line about the missing speakers.
With "clicks" after the build folder it runs instead the two-minute recording of clicks every
ten seconds (click_run), its own test since it waits on real time.
Exit 0 when every check holds, 77 when PulseAudio is missing, 1 otherwise. The build folder is
the first argument.
"""
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from meeting_store_kill import DEADLINE_S, check, failures, start  # noqa: E402

USER = 'meetings-recorder-user'
MIC_HZ, MIC_AMPLITUDE = 440.0, 0.25
SPK_HZ, SPK_AMPLITUDE = 1000.0, 0.125
TONE_SECONDS = 4.0


def write_tone(path, hz, amplitude, seconds, rate=44100):
    frames = bytearray()
    for i in range(int(rate * seconds)):
        v = int(round(amplitude * 32767 * math.sin(2 * math.pi * hz * i / rate)))
        frames += v.to_bytes(2, 'little', signed=True) * 2
    with wave.open(path, 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def tone_amplitude(samples, hz, rate=16000):
    """The amplitude of one frequency in full-scale units (a single-bin DFT)."""
    re_sum = im_sum = 0.0
    for i, s in enumerate(samples):
        angle = 2 * math.pi * hz * i / rate
        re_sum += s * math.cos(angle)
        im_sum += s * math.sin(angle)
    return 2 * math.hypot(re_sum, im_sum) / len(samples) / 32767


def db(ratio):
    return 20 * math.log10(ratio) if ratio > 0 else -999


def kill_runs(build, env, data, tone):
    """SIGKILL mid-recording: what is on disk reads, and the next list repairs the meeting."""
    rng = random.Random(20261217)
    root = os.path.join(data, 'com.kavrint.sondrel', 'meetings', USER)
    for run in range(3):
        proc, bridge = start(build, env)
        try:
            bridge.call('update_account_gate', {'config': {
                'supabaseUrl': 'https://auth.invalid', 'anonKey': 'anon', 'accessToken': 'token',
                'userId': USER}})
            reply = bridge.call('meeting_record_start',
                                {'systemAudio': True, 'mode': 'cloud', 'microphone': False})
            check(reply.get('ok'), 'run %d: meeting_record_start: %r' % (run, reply))
            if not reply.get('ok'):
                return
            meeting_id = reply['value']['meetingId']
            player = subprocess.Popen(['paplay', '--device=vspk', tone], env=env)
            time.sleep(5.5 + rng.random() * 3)
            proc.kill()
            proc.wait(DEADLINE_S)
            player.wait(DEADLINE_S)
        finally:
            if proc.poll() is None:
                proc.kill()
        folder = os.path.join(root, meeting_id)
        with open(os.path.join(folder, 'meeting.json')) as f:
            doc = json.load(f)
        check(doc.get('status') == 'recording', 'run %d: status %r' % (run, doc.get('status')))
        with open(os.path.join(folder, 'audio.wav'), 'rb') as f:
            raw = f.read()
        declared = int.from_bytes(raw[40:44], 'little')
        check(declared > 0 and declared % (50 * 3200) == 0 and declared <= len(raw) - 44,
              'run %d: the header declares %d of %d data bytes' % (run, declared, len(raw) - 44))
        for tool in (['ffprobe', '-v', 'error', os.path.join(folder, 'audio.wav')],
                     ['sox', os.path.join(folder, 'audio.wav'), '-n', 'stat']):
            if shutil.which(tool[0]):
                result = subprocess.run(tool, capture_output=True, text=True)
                check(result.returncode == 0, 'run %d: %s: %s' % (run, tool[0], result.stderr))
        proc, bridge = start(build, env)
        try:
            bridge.call('update_account_gate', {'config': {
                'supabaseUrl': 'https://auth.invalid', 'anonKey': 'anon', 'accessToken': 'token',
                'userId': USER}})
            listed = bridge.call('meetings_list', {})
            row = next((m for m in listed.get('value', []) if m.get('id') == meeting_id), {})
            check(row.get('status') == 'stopped', 'run %d: the next list shows %r' % (run, row))
            with open(os.path.join(folder, 'meeting.json')) as f:
                doc = json.load(f)
            check(doc.get('statusMessage') == 'Stopped when Sondrel quit.',
                  'run %d: the stored message is %r' % (run, doc.get('statusMessage')))
        finally:
            proc.kill()
            proc.wait(DEADLINE_S)


def microphone_only(build, env, scratch):
    """A pipe source as the microphone and no sink at all: a microphone-only recording."""
    modules = subprocess.run(['pactl', 'list', 'short', 'modules'], env=env, check=True,
                             capture_output=True, text=True).stdout
    for line in modules.splitlines():
        if 'module-null-sink' in line:
            subprocess.run(['pactl', 'unload-module', line.split()[0]], env=env, check=True)
    pipe = os.path.join(scratch, 'mic.pipe')
    subprocess.run(['pactl', 'load-module', 'module-pipe-source', 'source_name=pipemic',
                    'file=' + pipe, 'format=s16le', 'rate=16000', 'channels=1'], env=env,
                   check=True, capture_output=True)
    subprocess.run(['pactl', 'set-default-source', 'pipemic'], env=env, check=True)
    writer = os.open(pipe, os.O_RDWR | os.O_NONBLOCK)
    stderr_path = os.path.join(scratch, 'stderr-pipe.txt')
    with open(stderr_path, 'w') as stderr:
        proc, bridge = start(build, env, stderr=stderr)
        try:
            bridge.call('update_account_gate', {'config': {
                'supabaseUrl': 'https://auth.invalid', 'anonKey': 'anon', 'accessToken': 'token',
                'userId': USER}})
            reply = bridge.call('meeting_record_start', {'systemAudio': True, 'mode': 'cloud'})
            check(reply.get('ok') and reply['value']['notice'] ==
                  'Recording your microphone only. Allow system audio to also record people on '
                  'a call.', 'microphone only: %r' % reply)
            for _ in range(10):
                try:
                    os.write(writer, b'\x10\x00' * 1600)
                except BlockingIOError:
                    pass
                time.sleep(0.1)
            bridge.call('meeting_record_stop', {})
        finally:
            proc.terminate()
            proc.wait(DEADLINE_S)
            os.close(writer)
    with open(stderr_path) as f:
        errors = f.read()
    check('[Meetings] No speakers or headphones to record from.' in errors,
          'no line about the missing speakers:\n' + errors)


def start_pulse(scratch):
    """A private PulseAudio server: vmic's monitor the default source, vspk the default sink."""
    runtime = os.path.join(scratch, 'runtime')
    os.makedirs(runtime, mode=0o700)
    data = os.path.join(scratch, 'data')
    env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
    env.update({'SONDREL_SHELL': 'browser', 'XDG_DATA_HOME': data, 'XDG_RUNTIME_DIR': runtime,
                'HOME': scratch, 'PULSE_SERVER': 'unix:' + os.path.join(runtime, 'pulse',
                                                                        'native')})
    # A PulseAudio daemon claims a well-known name on the session bus, which only one server can
    # hold: the two recorder tests share a CTest lock, so they never run side by side.
    pulse = subprocess.Popen(['pulseaudio', '--daemonize=no', '--exit-idle-time=-1', '-n',
                              '--load=module-null-sink sink_name=vmic',
                              '--load=module-null-sink sink_name=vspk',
                              '--load=module-native-protocol-unix'],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if subprocess.run(['pactl', 'info'], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.05)
    subprocess.run(['pactl', 'set-default-source', 'vmic.monitor'], env=env, check=True)
    subprocess.run(['pactl', 'set-default-sink', 'vspk'], env=env, check=True)
    return pulse, env, data


CLICK_EVERY_S = 10
CLICK_RUN_S = 125
CLICK_AMPLITUDE, BED_AMPLITUDE = 0.8, 0.05


def write_clicks(path, seconds, rate=44100):
    """A quiet 1 kHz bed with a 1 ms click every ten seconds, the first at 2 s."""
    frames = bytearray()
    click_len = rate // 1000
    for i in range(int(rate * seconds)):
        if i >= 2 * rate and (i - 2 * rate) % (CLICK_EVERY_S * rate) < click_len:
            v = int(CLICK_AMPLITUDE * 32767)
        else:
            v = int(round(BED_AMPLITUDE * 32767 * math.sin(2 * math.pi * 1000 * i / rate)))
        frames += v.to_bytes(2, 'little', signed=True) * 2
    with wave.open(path, 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def cores():
    # The cores this run may use: a run pinned to some of the machine's has only those.
    return len(os.sched_getaffinity(0))


def click_run(build, env, data, scratch):
    """Two minutes of clicks every ten seconds over a quiet tone into vspk: in "audio.wav" they
    sit ten seconds of the source apart to the sample (no drift) and, on a machine that is not
    overloaded, with no backlog cut and no frame padded with zeros after the first second."""
    clicks = os.path.join(scratch, 'clicks.wav')
    write_clicks(clicks, CLICK_RUN_S + 20)
    proc, bridge = start(build, env)
    player = None
    try:
        bridge.call('update_account_gate', {'config': {
            'supabaseUrl': 'https://auth.invalid', 'anonKey': 'anon', 'accessToken': 'token',
            'userId': USER}})
        # The player runs before the recording starts, so every frame after the first second
        # holds the bed or a click.
        player = subprocess.Popen(['paplay', '--device=vspk', clicks], env=env)
        end = time.monotonic() + DEADLINE_S
        while time.monotonic() < end and not subprocess.run(
                ['pactl', 'list', 'short', 'sink-inputs'], env=env, capture_output=True,
                text=True).stdout.strip():
            time.sleep(0.05)
        time.sleep(1.0)
        reply = bridge.call('meeting_record_start', {'systemAudio': True, 'mode': 'cloud'})
        check(reply.get('ok'), 'meeting_record_start: %r' % reply)
        if not reply.get('ok'):
            return
        check(reply['value']['notice'] is None, 'a notice: %r' % reply)
        meeting_id = reply['value']['meetingId']
        # The load is watched through the run: a burst beside it, not only the load at its end,
        # says whether a stall was the scheduler's.
        peak_load = 0.0
        end = time.monotonic() + CLICK_RUN_S
        while time.monotonic() < end:
            peak_load = max(peak_load, os.getloadavg()[0])
            time.sleep(min(1.0, max(0.0, end - time.monotonic())))
        # Read while it records: the app finishes a stopped recording into "audio.m4a". The
        # header counts what reached the file, so that much is read.
        path = os.path.join(data, 'com.kavrint.sondrel', 'meetings', USER, meeting_id,
                            'audio.wav')
        with open(path, 'rb') as f:
            raw = f.read()
        reply = bridge.call('meeting_record_stop', {})
        check(reply.get('ok'), 'meeting_record_stop: %r' % reply)
    finally:
        if player is not None:
            player.kill()
            player.wait()
        proc.terminate()
        proc.wait(DEADLINE_S)
    declared = int.from_bytes(raw[40:44], 'little')
    check(44 + declared <= len(raw), 'the header declares %d of %d data bytes'
          % (declared, len(raw) - 44))
    data_bytes = raw[44:44 + declared]
    samples = [int.from_bytes(data_bytes[i:i + 2], 'little', signed=True)
               for i in range(0, len(data_bytes) - 1, 2)]
    threshold = (CLICK_AMPLITUDE + BED_AMPLITUDE) / 2 * 32767
    onsets = []
    i = 0
    while i < len(samples):
        if abs(samples[i]) > threshold:
            onsets.append(i)
            i += 16000  # past the click
        else:
            i += 1
    # A tick that finds fewer than 1600 samples waiting pads its frame with zeros and the late
    # samples follow in the next frames: a run of zeros up to a frame's end (the 1 kHz bed has no
    # two zeros in a row).
    pads = []
    run = 0
    for at in range(len(samples) + 1):
        if at < len(samples) and samples[at] == 0:
            run += 1
            continue
        if run >= 2 and at % 1600 <= 1:  # a zero of the bed may follow
            # The samples come in whole 10 ms fragments, so a pad is a multiple of 160 zeros; a
            # zero of the bed beside it makes the run one longer.
            pads.append((at - run, run - run % 160))
        run = 0
    gaps = [b - a for a, b in zip(onsets, onsets[1:])]
    print('%.1f s in audio.wav; clicks at %s; gaps %s; padded (sample, zeros) %s'
          % (len(samples) / 16000, onsets, gaps, pads), flush=True)
    check(len(onsets) >= 11, 'only %d clicks in %.1f s' % (len(onsets), len(samples) / 16000))
    # Between two clicks, ten seconds of the source to the sample once the padding is taken
    # out: a drifting resampler loses a few samples every second. A backlog cut (more than 9600
    # waiting, the newest 3200 kept) loses more than 6400 at once; a padded frame adds zeros
    # after the first second. Both happen when a source's delivery or the recorder thread is
    # held up for longer than the tick's wait for a late fragment (over 0.6 s for a cut); on a
    # busy machine that is the scheduler's doing, so there they are listed, not failed.
    # Half the cores: above that, the tasks beside this one already hold PulseAudio's and the
    # recorder's threads up for tens of milliseconds now and then (a sanitized CTest run).
    load = max(peak_load, os.getloadavg()[0])
    strict = load <= cores() / 2
    print('load up to %.1f on %d cores: timing %s' % (load, cores(),
                                                      'held' if strict else 'listed'), flush=True)
    cuts = []
    for a, b in zip(onsets, onsets[1:]):
        padded = sum(n for at, n in pads if a <= at < b)
        lost = CLICK_EVERY_S * 16000 - (b - a - padded)
        if lost > 6400:
            cuts.append((a, lost))
            continue
        check(abs(lost) <= 1, 'clicks %d samples apart with %d padded, not %d'
              % (b - a, padded, CLICK_EVERY_S * 16000))
    # After the first second a tick waits briefly for a fragment that lands just after it, so
    # no frame is padded.
    late = [(at, n) for at, n in pads if at >= 16000]
    if strict:
        check(not cuts, 'backlog cuts (click, samples lost): %s' % cuts)
        check(not late, 'frames padded after the first second (sample, zeros): %s' % late)
    elif cuts or late:
        print('load up to %.1f on %d cores: backlog cuts (click, samples lost) %s, frames padded '
              'after the first second %s' % (load, cores(), cuts, late), flush=True)


def main():
    if shutil.which('pulseaudio') is None or shutil.which('paplay') is None:
        print('no PulseAudio here; skipped')
        return 77
    build = sys.argv[1]
    scenario = sys.argv[2] if len(sys.argv) > 2 else 'levels'
    scratch = tempfile.mkdtemp(prefix='sondrel-recorder-pulse-')
    pulse = None
    proc = None
    try:
        pulse, env, data = start_pulse(scratch)
        if scenario == 'clicks':
            click_run(build, env, data, scratch)
            return 1 if failures else 0
        modules = subprocess.run(['pactl', 'list', 'short', 'modules'], env=env, check=True,
                                 capture_output=True, text=True).stdout
        vmic_module = next(line.split()[0] for line in modules.splitlines()
                           if 'sink_name=vmic' in line)
        vspk_module = next(line.split()[0] for line in modules.splitlines()
                           if 'sink_name=vspk' in line)

        mic_tone = os.path.join(scratch, 'mic.wav')
        spk_tone = os.path.join(scratch, 'spk.wav')
        write_tone(mic_tone, MIC_HZ, MIC_AMPLITUDE, TONE_SECONDS)
        write_tone(spk_tone, SPK_HZ, SPK_AMPLITUDE, TONE_SECONDS)

        stderr_path = os.path.join(scratch, 'stderr.txt')
        with open(stderr_path, 'w') as stderr:
            proc, bridge = start(build, env, stderr=stderr)
            reply = bridge.call('update_account_gate', {'config': {
                'supabaseUrl': 'https://auth.invalid', 'anonKey': 'anon', 'accessToken': 'token',
                'userId': USER}})
            check(reply.get('ok'), 'update_account_gate: %r' % reply)
            reply = bridge.call('meeting_record_start', {'systemAudio': True, 'mode': 'cloud'})
            check(reply.get('ok'), 'meeting_record_start: %r' % reply)
            if not reply.get('ok'):
                return 1
            meeting_id = reply['value']['meetingId']
            check(reply['value']['notice'] is None, 'a notice: %r' % reply)
            players = [subprocess.Popen(['paplay', '--device=vmic', mic_tone], env=env),
                       subprocess.Popen(['paplay', '--device=vspk', spk_tone], env=env)]
            # The load is watched while the tones play, as in the click run: a burst then, not
            # only the load when the levels are read, says whether a stall was the scheduler's.
            peak_load = os.getloadavg()[0]
            end = time.monotonic() + DEADLINE_S
            while any(p.poll() is None for p in players) and time.monotonic() < end:
                peak_load = max(peak_load, os.getloadavg()[0])
                time.sleep(0.5)
            for player in players:
                player.wait(max(1.0, end - time.monotonic()))
            subprocess.run(['pactl', 'unload-module', vmic_module], env=env, check=True)
            time.sleep(1.0)
            subprocess.run(['pactl', 'unload-module', vspk_module], env=env, check=True)
            time.sleep(0.5)
            reply = bridge.call('meeting_record_stop', {})
            check(reply.get('ok'), 'meeting_record_stop: %r' % reply)
            folder = os.path.join(data, 'com.kavrint.sondrel', 'meetings', USER, meeting_id)
            doc = {}
            end = time.monotonic() + DEADLINE_S
            while time.monotonic() < end:
                with open(os.path.join(folder, 'meeting.json')) as f:
                    doc = json.load(f)
                if doc.get('status') == 'ready':
                    break
                time.sleep(0.1)
            check(doc.get('status') == 'ready', 'meeting status %r' % doc.get('status'))
            proc.terminate()
            proc.wait(DEADLINE_S)
        with open(stderr_path) as f:
            errors = f.read()
        check('[Meetings] Microphone error: ' in errors,
              'no microphone error line after vmic went away:\n' + errors)
        check('[Meetings] Call audio error: ' in errors,
              'no call audio error line after vspk went away:\n' + errors)

        # The app finishes a stopped recording into "audio.m4a" (levelled, 48 kHz AAC) and
        # waits for that at quit; "audio.wav" stays only when the finishing failed. The WAV holds
        # each tone at its own level; levelling applies one gain to the mix, so in the M4A the two
        # tones keep their level against each other.
        wav_path = os.path.join(folder, 'audio.wav')
        m4a_path = os.path.join(folder, 'audio.m4a')
        finished = not os.path.exists(wav_path)
        audio_path = m4a_path if finished else wav_path
        probe = subprocess.run(['ffprobe', '-v', 'error', '-show_entries',
                                'stream=sample_rate,channels,codec_name', '-of', 'json', audio_path],
                               capture_output=True, text=True)
        stream = json.loads(probe.stdout or '{}').get('streams', [{}])[0]
        expected = ('aac', '48000') if finished else ('pcm_s16le', '16000')
        check((stream.get('codec_name'), stream.get('sample_rate')) == expected
              and stream.get('channels') == 1, 'ffprobe: %r %s' % (stream, probe.stderr))
        decoded = subprocess.run(['ffmpeg', '-v', 'error', '-i', audio_path, '-f', 's16le',
                                  '-ac', '1', '-ar', '16000', '-'], capture_output=True)
        check(decoded.returncode == 0, 'ffmpeg: %s' % decoded.stderr.decode(errors='replace'))
        frames = decoded.stdout
        count = len(frames) // 2
        samples = [int.from_bytes(frames[i:i + 2], 'little', signed=True)
                   for i in range(0, len(frames), 2)]
        duration = doc.get('durationSeconds') or 0
        # The WAV to the sample; the M4A within an AAC frame and the resampler's edges.
        tolerance = 0.05 if finished else 1e-9
        check(abs(count / 16000 - duration) <= tolerance,
              '%s holds %.3f s, the meeting says %.3f s'
              % (os.path.basename(audio_path), count / 16000, duration))
        # Where both tones sound: the loudest stretch of two seconds. A whole window, not its
        # best part: a frame padded mid-tone breaks the 440 Hz tone's phase (10 ms is 4.4 of its
        # periods) and takes it several dB down over the window, while the 1 kHz tone, ten
        # whole periods, hides such a gap.
        window = 32000
        best, best_at = -1.0, 0
        for at in range(0, max(1, len(samples) - window), 1600):
            level = sum(abs(s) for s in samples[at:at + window:50])
            if level > best:
                best, best_at = level, at
        part = samples[best_at:best_at + window]
        # A busy machine can stall a source past the recorder's short wait,
        # and the pad that follows is the scheduler's, not the recorder's: there, as the click
        # run does, only the best quarter second of the window is held to the levels.
        load = max(peak_load, os.getloadavg()[0])
        if load <= cores() / 2:  # as in the click run
            def level_of(hz):
                return tone_amplitude(part, hz)
        else:
            print('load %.1f on %d cores: the levels of the best quarter second'
                  % (load, cores()), flush=True)

            def level_of(hz):
                return max(tone_amplitude(part[at:at + 4000], hz)
                           for at in range(0, window - 4000 + 1, 800))
        mic_db = db(level_of(MIC_HZ) / MIC_AMPLITUDE)
        spk_db = db(level_of(SPK_HZ) / SPK_AMPLITUDE)
        print('%s: microphone tone %+.2f dB, computer tone %+.2f dB, %.1f s recorded'
              % (os.path.basename(audio_path), mic_db, spk_db, count / 16000), flush=True)
        if finished:
            check(abs(mic_db - spk_db) <= 1.0,
                  'the 440 Hz tone is %.2f dB off the 1 kHz tone' % (mic_db - spk_db))
        else:
            check(abs(mic_db) <= 1.0, 'the 440 Hz tone is %.2f dB off' % mic_db)
            check(abs(spk_db) <= 1.0, 'the 1 kHz tone is %.2f dB off' % spk_db)

        subprocess.run(['pactl', 'load-module', 'module-null-sink', 'sink_name=vspk'], env=env,
                       check=True, capture_output=True)
        subprocess.run(['pactl', 'set-default-sink', 'vspk'], env=env, check=True)
        kill_runs(build, env, data, spk_tone)
        microphone_only(build, env, scratch)
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
        if pulse is not None:
            pulse.kill()
            pulse.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
