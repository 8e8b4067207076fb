#pragma once

#include "base/result.hpp"
#include "peer_host.hpp"

namespace sondrel::peers {

// `sondrel-peer speech`: the api peer (see api_peer.hpp) with the realtime speech socket at
// "/v1/speech-to-text/realtime" on the same port, so that the socket accepts only a token that
// this process minted, and each such token once.
//
// The upgrade is refused with 400 when the query is not model_id=scribe_v3_live,
// audio_format=pcm_16000, token, commit_strategy=manual, no_verbatim=true|false, an optional
// language_code, then any keyterms, in exactly that order; with 401 when the token is not an
// unused minted one. An accepted connection follows its script and then reads until the client
// closes or the connection ends. Every client audio message is checked: keys message_type,
// audio_base_64, commit, sample_rate in that order, "input_audio_chunk", sample rate 16000,
// padded standard Base64 of whole 16-bit samples, empty exactly for the commit.
//
// Script: {"api": {the api peer's script}, "connections": [one per connection, the last one
// repeated], "vad_texts": [...]}. A connection: {"refuse": status} or {"steps": [...]}, steps in
// order:
//   {"send": {...}}          the object as one text frame
//   {"send_text": "..."}     a text frame as given (not JSON, say)
//   {"wait": "audio"}        reads until an audio chunk arrived
//   {"wait": "commit"}       reads until the final commit arrived
//   {"sleep_ms": n}          waits in real time, reading nothing
//   {"close": {"code": n, "reason": "..."}}   closes the socket; the script ends
//   {"drop": true}           drops the TCP connection without a close frame; the script ends
//   {"report_audio": true}   sends {"message_type": "committed_transcript", "text":
//                            "samples=N loud=L max_chunk=C rms=R bad=B"}: the samples received
//                            so far, the length of their loud stretch (first to last sample
//                            above 1000 in magnitude) and its RMS (rounded), the largest chunk,
//                            and the number of malformed audio messages
//   {"commit_if_heard": {"text": "...", "min_loud_ms": 300}}   sends "text" as the committed
//                            transcript when the loud stretch so far lasts at least min_loud_ms
//                            (at 16 kHz), else the report_audio text
// Without a script a connection sends session_started, waits for the commit and reports the
// audio.
//
// The meeting variant: a query with commit_strategy=vad must be model_id=scribe_v3_live,
// audio_format=pcm_16000, token, commit_strategy=vad, vad_silence_threshold_secs=1.0,
// include_timestamps=true, an optional trimmed language_code that is not automatic, then any
// non-empty keyterms, in that order (else 400); its token must be an unused live token that the
// api peer's "/v1/meetings/live-token" minted (else 401). Its audio messages have the keys
// audio_base_64, commit, message_type, previous_text (optional; a non-empty text of at most 50
// characters, in the connection's first message only), sample_rate, in that order. Every
// message's fault, the previous_text seen and the samples received are kept in the
// connection's record entry as "speech": {"faults": [...], "previous_text": [[message index,
// text], ...], "samples": n, "commit": the final commit arrived}, updated after each message.
// Its steps add:
//   {"wait": {"samples": n}}  reads until n samples arrived (or the final commit)
//   {"send_binary": "..."}    a binary frame
//   {"vad": true}             voice activity until the connection ends: each loud stretch is
//                             committed once a second of quiet follows it (or at the final
//                             commit) as committed_transcript_with_timestamps with the next text
//                             of the script's "vad_texts" (shared by every connection) and its
//                             words spread evenly over the stretch, in seconds of this
//                             connection's audio, with "spacing" entries between them
Result<PeerService> make_speech_peer(PeerContext& context);

}  // namespace sondrel::peers
