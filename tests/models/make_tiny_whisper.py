#!/usr/bin/env python3
"""Writes a tiny whisper.cpp model (the library's own "ggml" file format) with seeded weights.

One encoder and one decoder layer of 64 dimensions over the GPT-2 vocabulary of llama.cpp's
"ggml-vocab-gpt-2.gguf" (whisper's English-only models use that vocabulary), so whisper.cpp loads
it and runs the whole recognition road in a fraction of a second. It recognises nothing: its
words have nothing to do with the audio. The same
seed gives the same file byte for byte.

Random weights rarely produce the end-of-text token, so an uncapped run would decode until the
library's own limit, for many seconds. Here the decoder's layers add almost nothing to the
residual stream, and the token embeddings (which whisper also uses as its output matrix) form a
short chain: after <|notimestamps|>, the last token of every prompt, the final hidden state points
at a first word, from it at a second, from that at a third, and from the third at the end-of-text
token. Each step's winner is far ahead of every other token, so decoding is confident and the
library's fallback to sampling never starts. Every recognition therefore yields the same three
words, CHAIN_WORDS: "what your country".

Usage: make_tiny_whisper.py VOCAB OUT [SEED]
Needs llama.cpp's gguf-py on PYTHONPATH, and numpy.
"""
import os
import struct
import sys

import numpy as np
from gguf import GGUFReader

STATE = 64
HEADS = 4
AUDIO_CTX = 1500
TEXT_CTX = 448
MELS = 80
FFT_BINS = 201
SAMPLE_RATE = 16000
WEIGHT_SCALE = 0.02
# The noise on the embeddings of tokens outside the chain.
EMBEDDING_NOISE = 0.05
# whisper's English-only vocabulary: GPT-2's 50,257 tokens, then the special and timestamp tokens
# whisper.cpp adds itself.
N_VOCAB = 51864
TOKEN_EOT = 50256
TOKEN_NOT = 50362
CHAIN_WORDS = [b" what", b" your", b" country"]
# The chain's token scales: each is more than twice the one before (a token's half share of its
# successor beats its own full share), and the end-of-text token's beats the last word's.
CHAIN_SCALES = [1.0, 3.0, 9.0, 27.0, 60.0]
GGML_MAGIC = 0x67676D6C
FTYPE_F16 = 1


def gpt2_byte_decoder():
    """The inverse of GPT-2's printable stand-ins for bytes."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(
        range(ord("®"), ord("ÿ") + 1))
    codes = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            codes.append(256 + extra)
            extra += 1
    return {chr(c): b for b, c in zip(printable, codes)}


def read_vocabulary(path):
    reader = GGUFReader(path)
    field = reader.fields.get("tokenizer.ggml.tokens")
    if field is None:
        sys.exit(f"{path}: no tokenizer.ggml.tokens")
    decoder = gpt2_byte_decoder()
    words = []
    for token in field.contents():
        if token.startswith("<|") and token.endswith("|>"):
            words.append(token.encode("utf-8"))
        else:
            words.append(bytes(decoder[ch] for ch in token))
    if len(words) != TOKEN_EOT + 1:
        sys.exit(f"{path}: {len(words)} tokens, not GPT-2's {TOKEN_EOT + 1}")
    return words


def mel_filters():
    """Triangular filters on the mel scale, as whisper's own are."""
    def mel(hz):
        return 2595.0 * np.log10(1.0 + hz / 700.0)

    def hz(m):
        return 700.0 * (10 ** (m / 2595.0) - 1.0)

    bins = np.linspace(0, SAMPLE_RATE / 2, FFT_BINS)
    edges = hz(np.linspace(mel(0), mel(SAMPLE_RATE / 2), MELS + 2))
    filters = np.zeros((MELS, FFT_BINS), dtype=np.float32)
    for m in range(MELS):
        lower, centre, upper = edges[m], edges[m + 1], edges[m + 2]
        rising = (bins - lower) / (centre - lower)
        falling = (upper - bins) / (upper - centre)
        filters[m] = np.maximum(0, np.minimum(rising, falling)) * 2.0 / (upper - lower)
    return filters


def zero_mean_orthonormal(rng, count):
    """`count` orthonormal directions, each summing to zero, so a layer norm keeps them."""
    raw = rng.standard_normal((STATE, count))
    raw -= raw.mean(axis=0)
    q, _ = np.linalg.qr(raw)
    return q.T.astype(np.float32)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: make_tiny_whisper.py VOCAB OUT [SEED]")
    vocab_path, out_path = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    rng = np.random.default_rng(seed)
    words = read_vocabulary(vocab_path)

    def weights(*shape):
        return (rng.standard_normal(shape) * WEIGHT_SCALE).astype(np.float32)

    # The chain's words, each one GPT-2 token with its leading space; they hold the word the
    # application's setup listens for in its speech check, so a setup on this model gets ready.
    chain = [TOKEN_NOT] + [words.index(w) for w in CHAIN_WORDS] + [TOKEN_EOT]

    embedding = (rng.standard_normal((N_VOCAB, STATE)) * EMBEDDING_NOISE).astype(np.float32)
    directions = zero_mean_orthonormal(rng, len(chain))
    for i, token in enumerate(chain):
        if i + 1 < len(chain):
            direction = (directions[i] + directions[i + 1]) / np.sqrt(2.0)
        else:
            direction = directions[i]
        embedding[token] = CHAIN_SCALES[i] * direction

    tensors = []  # (name, array, half precision)

    def add(name, array, half=False):
        tensors.append((name, np.ascontiguousarray(array, dtype=np.float32), half))

    ones = np.ones(STATE, dtype=np.float32)
    zeros = np.zeros(STATE, dtype=np.float32)
    # numpy shapes are ggml's dimensions reversed.
    add("encoder.positional_embedding", weights(AUDIO_CTX, STATE))
    add("encoder.conv1.weight", weights(STATE, MELS, 3), half=True)
    add("encoder.conv1.bias", np.zeros((STATE, 1)))
    add("encoder.conv2.weight", weights(STATE, STATE, 3), half=True)
    add("encoder.conv2.bias", np.zeros((STATE, 1)))
    add("encoder.ln_post.weight", ones)
    add("encoder.ln_post.bias", zeros)

    def attention(prefix):
        add(f"{prefix}_ln.weight", ones)
        add(f"{prefix}_ln.bias", zeros)
        add(f"{prefix}.query.weight", weights(STATE, STATE), half=True)
        add(f"{prefix}.query.bias", zeros)
        add(f"{prefix}.key.weight", weights(STATE, STATE), half=True)
        add(f"{prefix}.value.weight", weights(STATE, STATE), half=True)
        add(f"{prefix}.value.bias", zeros)
        add(f"{prefix}.out.weight", weights(STATE, STATE), half=True)
        add(f"{prefix}.out.bias", zeros)

    def feed_forward(prefix):
        add(f"{prefix}.mlp_ln.weight", ones)
        add(f"{prefix}.mlp_ln.bias", zeros)
        add(f"{prefix}.mlp.0.weight", weights(4 * STATE, STATE), half=True)
        add(f"{prefix}.mlp.0.bias", np.zeros(4 * STATE))
        add(f"{prefix}.mlp.2.weight", weights(STATE, 4 * STATE), half=True)
        add(f"{prefix}.mlp.2.bias", zeros)

    attention("encoder.blocks.0.attn")
    feed_forward("encoder.blocks.0")
    add("decoder.positional_embedding", weights(TEXT_CTX, STATE))
    add("decoder.token_embedding.weight", embedding, half=True)
    add("decoder.ln.weight", ones)
    add("decoder.ln.bias", zeros)
    attention("decoder.blocks.0.attn")
    attention("decoder.blocks.0.cross_attn")
    feed_forward("decoder.blocks.0")

    unfinished = out_path + ".tmp"
    with open(unfinished, "wb") as out:
        out.write(struct.pack("<I", GGML_MAGIC))
        out.write(struct.pack("<11i", N_VOCAB, AUDIO_CTX, STATE, HEADS, 1, TEXT_CTX, STATE, HEADS,
                              1, MELS, FTYPE_F16))
        filters = mel_filters()
        out.write(struct.pack("<2i", MELS, FFT_BINS))
        out.write(filters.astype("<f4").tobytes())
        out.write(struct.pack("<i", len(words)))
        for word in words:
            out.write(struct.pack("<I", len(word)))
            out.write(word)
        for name, array, half in tensors:
            data = array.astype("<f2" if half else "<f4")
            encoded = name.encode("utf-8")
            out.write(struct.pack("<3i", array.ndim, len(encoded), FTYPE_F16 if half else 0))
            out.write(struct.pack(f"<{array.ndim}i", *reversed(array.shape)))
            out.write(encoded)
            out.write(data.tobytes())
    os.replace(unfinished, out_path)


if __name__ == "__main__":
    main()
