#!/usr/bin/env python3
"""How the numbers in tests/unit/runtime/whisper/DecodingReferenceTest.cpp were obtained: an
independent float64 re-computation of the reference decoding loop (openai/whisper decoding.py) on
the shared random-weight model and its reference log-mel of jfk.wav. Needs only NumPy; not part
of the build.

Forward pass: the reference model's layer order (pre-norm residual blocks, exact GELU, scaled dot
product attention, tied output projection). Decoding: without timestamps, the default token
suppression, greedy at temperature 0, no-speech probability at the start-of-transcript position,
average log-probability over the text tokens + 1, compression ratio of the stripped text.

Usage: whisper_decode.py TESTDATA_DIR [PROMPT_IDS]
"""
import json
import struct
import sys
import zlib

import numpy as np

TESTDATA = sys.argv[1]
MODEL = TESTDATA + "/whisper-tiny-random/model-f32.bin"


def load(path):
    b = open(path, "rb").read()
    o = 0

    def i32():
        nonlocal o
        v = struct.unpack_from("<i", b, o)[0]
        o += 4
        return v

    assert i32() == 0x67676D6C
    hp = [i32() for _ in range(11)]
    n_mel, n_fft = i32(), i32()
    o += 4 * n_mel * n_fft
    vocab = []
    for _ in range(i32()):
        n = i32()
        vocab.append(b[o:o + n])
        o += n
    tensors = {}
    while o < len(b):
        nd, nl, t = i32(), i32(), i32()
        ne = [i32() for _ in range(nd)]
        name = b[o:o + nl].decode()
        o += nl
        count = int(np.prod(ne))
        dt = np.float32 if t == 0 else np.float16
        a = np.frombuffer(b, dtype=dt, count=count, offset=o).astype(np.float64)
        o += count * (4 if t == 0 else 2)
        tensors[name] = a.reshape(list(reversed(ne)))
    return hp, vocab, tensors


HP, VOCAB, W = load(MODEL)
N_VOCAB, N_TEXT_CTX, N_HEAD = HP[0], HP[5], HP[7]


def layer_norm(x, p):
    m = x.mean(-1, keepdims=True)
    v = ((x - m) ** 2).mean(-1, keepdims=True)
    return (x - m) / np.sqrt(v + 1e-5) * W[p + ".weight"] + W[p + ".bias"]


def linear(x, p, bias=True):
    y = x @ W[p + ".weight"].T
    return y + W[p + ".bias"] if bias else y


def gelu(x):
    from math import erf
    return 0.5 * x * (1 + np.vectorize(erf)(x / np.sqrt(2)))


def heads(q, k, v, offset):
    """Multi-head attention; query i sees keys up to offset + i (offset None: all keys)."""
    n, d = q.shape
    dh = d // N_HEAD
    out = np.zeros_like(q)
    for h in range(N_HEAD):
        s = slice(h * dh, (h + 1) * dh)
        w = (q[:, s] @ k[:, s].T) / np.sqrt(dh)
        if offset is not None:
            w = w + np.triu(np.full((n, k.shape[0]), -np.inf), 1 + offset)
        w = np.exp(w - w.max(-1, keepdims=True))
        w /= w.sum(-1, keepdims=True)
        out[:, s] = w @ v[:, s]
    return out


def attention(x, kv, p, causal):
    q = linear(x, p + ".query")
    out = heads(q, linear(kv, p + ".key", bias=False), linear(kv, p + ".value"), 0 if causal else None)
    return linear(out, p + ".out")


def conv1d(x, p, stride):
    w, bias = W[p + ".weight"], W[p + ".bias"].reshape(-1)
    x = np.pad(x, ((0, 0), (1, 1)))
    frames = (x.shape[1] - 3) // stride + 1
    cols = np.stack([x[:, k: k + stride * frames: stride] for k in range(3)], -1)  # in, frames, 3
    return np.einsum("oik,ifk->of", w, cols) + bias[:, None]


def encode(mel):
    x = gelu(conv1d(mel, "encoder.conv1", 1))
    x = gelu(conv1d(x, "encoder.conv2", 2)).T
    x = x + W["encoder.positional_embedding"]
    for i in range(HP[4]):
        p = "encoder.blocks.%d" % i
        x = x + attention(layer_norm(x, p + ".attn_ln"), layer_norm(x, p + ".attn_ln"), p + ".attn", False)
        x = x + linear(gelu(linear(layer_norm(x, p + ".mlp_ln"), p + ".mlp.0")), p + ".mlp.2")
    return layer_norm(x, "encoder.ln_post")


class Decoder:
    """The text decoder with a key/value cache: feeding tokens returns the final hidden states
    of the new positions."""

    def __init__(self, audio):
        self.cross = []
        for i in range(HP[8]):
            p = "decoder.blocks.%d.cross_attn" % i
            self.cross.append((linear(audio, p + ".key", bias=False), linear(audio, p + ".value")))
        self.keys = [np.zeros((0, HP[6])) for _ in range(HP[8])]
        self.values = [np.zeros((0, HP[6])) for _ in range(HP[8])]
        self.length = 0

    def feed(self, tokens):
        n = len(tokens)
        x = W["decoder.token_embedding.weight"][tokens] + W["decoder.positional_embedding"][self.length: self.length + n]
        for i in range(HP[8]):
            p = "decoder.blocks.%d" % i
            h = layer_norm(x, p + ".attn_ln")
            self.keys[i] = np.vstack([self.keys[i], linear(h, p + ".attn.key", bias=False)])
            self.values[i] = np.vstack([self.values[i], linear(h, p + ".attn.value")])
            x = x + linear(heads(linear(h, p + ".attn.query"), self.keys[i], self.values[i], self.length), p + ".attn.out")
            h = layer_norm(x, p + ".cross_attn_ln")
            k, v = self.cross[i]
            x = x + linear(heads(linear(h, p + ".cross_attn.query"), k, v, None), p + ".cross_attn.out")
            x = x + linear(gelu(linear(layer_norm(x, p + ".mlp_ln"), p + ".mlp.0")), p + ".mlp.2")
        self.length += n
        return layer_norm(x, "decoder.ln")


def logits_of(hidden):
    return hidden @ W["decoder.token_embedding.weight"].T


# English-only special ids and the default suppression (non-speech symbols of the English
# vocabulary, then the task, start and no-speech tokens).
EOT, SOT, TRANSLATE, TRANSCRIBE, SOT_LM, SOT_PREV, NO_SPEECH, NO_TIMESTAMPS = (
    50256, 50257, 50357, 50358, 50359, 50360, 50361, 50362)
NON_SPEECH = [1, 2, 7, 8, 9, 10, 14, 25, 26, 27, 28, 29, 31, 58, 59, 60, 61, 62, 63, 90, 91, 92, 93,
              357, 366, 438, 532, 685, 705, 796, 930, 1058, 1220, 1267, 1279, 1303, 1343, 1377, 1391,
              1635, 1782, 1875, 2162, 2361, 2488, 3467, 4008, 4211, 4600, 4808, 5299, 5855, 6329,
              7203, 9609, 9959, 10563, 10786, 11420, 11709, 11907, 13163, 13697, 13700, 14808, 15306,
              16410, 16791, 17992, 19203, 19510, 20724, 22305, 22935, 27007, 30109, 30420, 33409,
              34949, 40283, 40493, 40549, 47282, 49146]
SUPPRESS = sorted(set(NON_SPEECH + [TRANSCRIBE, TRANSLATE, SOT, SOT_PREV, SOT_LM, NO_SPEECH]))


def log_softmax(z):
    m = z.max()
    return z - m - np.log(np.exp(z - m).sum())


def run(audio, prompt):
    initial = [SOT, NO_TIMESTAMPS]
    if prompt is not None:
        initial = [SOT_PREV] + prompt[-(N_TEXT_CTX // 2 - 1):] + initial
    sot_index = initial.index(SOT)
    tokens = list(initial)
    decoder = Decoder(audio)
    hidden = decoder.feed(tokens)
    no_speech = float(np.exp(log_softmax(logits_of(hidden[sot_index]))[NO_SPEECH]))
    logits = logits_of(hidden[-1])
    total = 0.0
    first = None
    margins = []
    for i in range(N_TEXT_CTX // 2):
        z = logits.copy()
        z[SUPPRESS] = -np.inf
        order = np.argsort(-z, kind="stable")
        margins.append(float(z[order[0]] - z[order[1]]))
        token = int(order[0])
        lp = float(log_softmax(z)[token])
        if first is None:
            first = lp
        total += lp
        tokens.append(token)
        if token == EOT or len(tokens) > N_TEXT_CTX:
            break
        if i + 1 < N_TEXT_CTX // 2:
            logits = logits_of(decoder.feed([token])[-1])
    sampled = tokens[len(initial):]
    if EOT in sampled:
        sampled = sampled[: sampled.index(EOT)]
    text = b"".join(VOCAB[t] for t in sampled if t < EOT).decode("utf-8", errors="replace").strip()
    raw = text.encode()
    return {
        "tokens": sampled,
        "text": text,
        "avgLogprob": total / (len(sampled) + 1),
        "firstTokenLogprob": first,
        "noSpeechProb": no_speech,
        "compressionRatio": len(raw) / len(zlib.compress(raw)) if raw else 0.0,
        "smallestMargins": sorted((m, s) for s, m in enumerate(margins))[:5],  # (margin, step)
    }


def main():
    mel = np.fromfile(TESTDATA + "/whisper-tiny-random/logmel.f32", dtype=np.float32).astype(np.float64)
    audio = encode(mel.reshape(80, 3000))
    reference = np.fromfile(TESTDATA + "/whisper-tiny-random/encoder.f32", dtype=np.float32).reshape(1500, 64)
    print("encoder max diff", np.abs(audio - reference).max(), file=sys.stderr)
    sot_logits = np.fromfile(TESTDATA + "/whisper-tiny-random/logits-sot.f32", dtype=np.float32)
    print("logits-sot max diff", np.abs(logits_of(Decoder(audio).feed([SOT, NO_TIMESTAMPS])[-1]) - sot_logits).max(),
          file=sys.stderr)
    prompt = [int(t) for t in sys.argv[2].split(",")] if len(sys.argv) > 2 else None
    print(json.dumps(run(audio, prompt)))


if __name__ == "__main__":
    main()
