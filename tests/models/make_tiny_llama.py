#!/usr/bin/env python3
"""Writes a tiny llama-architecture GGUF model with seeded random weights.

The model has 2 layers of 64 dimensions over the tokenizer of a vocabulary-only GGUF file (the
32,000 tokens of llama.cpp's "ggml-vocab-llama-spm.gguf"), so the real llama-server loads it, takes
chat requests and answers them within a second. Its words are gibberish: tests of the road to the
model check shapes, never texts. The same seed gives the same file byte for byte.

Random weights would pick the vocabulary's single-byte tokens as often as any other, and a reply
with a stray byte of a multi-byte character is not UTF-8, which the server answers with an error.
So one dimension of the residual stream is reserved: no layer's weights write it, each layer's
attention output adds a constant to it, and the byte tokens' embeddings (also the output matrix)
are negative there, so their scores at the end are far below every other token's, whatever came
before.

Usage: make_tiny_llama.py VOCAB OUT [SEED]
Needs llama.cpp's gguf-py on PYTHONPATH, and numpy.
"""
import os
import sys

import numpy as np
from gguf import GGUFReader, GGUFValueType, GGUFWriter, LlamaFileType, TokenType

LAYERS = 2
EMBEDDING = 64
HEADS = 4
FEED_FORWARD = 128
# As long as the context the application asks the server for, so it warns about nothing.
CONTEXT = 8192
WEIGHT_SCALE = 0.02
# The reserved dimension: what each layer adds to it, and the byte tokens' embedding there. The
# sum over the layers stays above the byte tokens' share, so the dimension is positive at every
# position, a byte token's included.
STEERING = 0
STEERING_PER_LAYER = 4.0
BYTE_TOKEN_STEERING = -4.0


def copy_tokenizer(vocab_path, writer):
    """Carries every "tokenizer." key over as it is; returns the tokens' types."""
    reader = GGUFReader(vocab_path)
    types = None
    for key, field in reader.fields.items():
        if not key.startswith("tokenizer."):
            continue
        value_type = field.types[0]
        sub_type = field.types[-1] if value_type == GGUFValueType.ARRAY else None
        value = field.contents()
        writer.add_key_value(key, value, value_type, sub_type)
        if key == "tokenizer.ggml.token_type":
            types = np.array(value)
    if types is None or len(types) == 0:
        sys.exit(f"{vocab_path}: no tokenizer.ggml.token_type")
    return types


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: make_tiny_llama.py VOCAB OUT [SEED]")
    vocab_path, out_path = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    rng = np.random.default_rng(seed)

    def weights(*shape, dtype=np.float32):
        return (rng.standard_normal(shape, dtype=np.float32) * WEIGHT_SCALE).astype(dtype)

    unfinished = out_path + ".tmp"
    writer = GGUFWriter(unfinished, "llama")
    writer.add_name("sondrel-tiny-llama")
    writer.add_block_count(LAYERS)
    writer.add_context_length(CONTEXT)
    writer.add_embedding_length(EMBEDDING)
    writer.add_feed_forward_length(FEED_FORWARD)
    writer.add_head_count(HEADS)
    writer.add_head_count_kv(HEADS)
    writer.add_rope_dimension_count(EMBEDDING // HEADS)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_file_type(LlamaFileType.MOSTLY_F16)
    types = copy_tokenizer(vocab_path, writer)
    vocab = len(types)
    writer.add_vocab_size(vocab)

    # numpy shapes are ggml's dimensions reversed: a matrix's rows are its outputs. The embedding
    # is also the output matrix (llama.cpp ties them when "output.weight" is absent), in half
    # precision: most of the file.
    embedding = weights(vocab, EMBEDDING)
    embedding[:, STEERING] = np.where(types == TokenType.BYTE, BYTE_TOKEN_STEERING, 0.0)
    writer.add_tensor("token_embd.weight", embedding.astype(np.float16))
    writer.add_tensor("output_norm.weight", np.ones(EMBEDDING, dtype=np.float32))
    steering = np.zeros(EMBEDDING, dtype=np.float32)
    steering[STEERING] = STEERING_PER_LAYER
    for layer in range(LAYERS):
        block = f"blk.{layer}"
        writer.add_tensor(f"{block}.attn_norm.weight", np.ones(EMBEDDING, dtype=np.float32))
        for name in ("attn_q", "attn_k", "attn_v"):
            writer.add_tensor(f"{block}.{name}.weight", weights(EMBEDDING, EMBEDDING))
        attention_out = weights(EMBEDDING, EMBEDDING)
        attention_out[STEERING, :] = 0.0
        writer.add_tensor(f"{block}.attn_output.weight", attention_out)
        writer.add_tensor(f"{block}.attn_output.bias", steering)
        writer.add_tensor(f"{block}.ffn_norm.weight", np.ones(EMBEDDING, dtype=np.float32))
        writer.add_tensor(f"{block}.ffn_gate.weight", weights(FEED_FORWARD, EMBEDDING))
        writer.add_tensor(f"{block}.ffn_up.weight", weights(FEED_FORWARD, EMBEDDING))
        feed_forward_down = weights(EMBEDDING, FEED_FORWARD)
        feed_forward_down[STEERING, :] = 0.0
        writer.add_tensor(f"{block}.ffn_down.weight", feed_forward_down)

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()
    os.replace(unfinished, out_path)


if __name__ == "__main__":
    main()
