#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: tiny Whisper and Parakeet containers, valid and broken."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
MAGIC = 0x67676D6C


def i32(*values):
    return struct.pack("<%di" % len(values), *values)


def tensor(name, type_, ne):
    count = 1
    for e in ne[1:]:
        count *= e
    row = ne[0] if ne else 1
    size = {0: 4 * row, 1: 2 * row, 8: 34 * (row // 32)}[type_] * count
    return i32(len(ne), len(name), type_) + i32(*ne) + name.encode() + bytes(size)


def whisper(s=4, layers=1, mels=2, vocab=8, mlp_type=1):
    h = i32(MAGIC, vocab, 4, s, 2, layers, 3, s, 2, layers, mels, 1)
    h += i32(mels, 201) + bytes(4 * mels * 201)
    tokens = [b"a", b"b", b" c", "\u00e9".encode()]
    h += i32(len(tokens)) + b"".join(i32(len(t)) + t for t in tokens)
    t = [tensor("encoder.positional_embedding", 0, [s, 4]),
         tensor("encoder.conv1.weight", 1, [3, mels, s]), tensor("encoder.conv1.bias", 0, [1, s]),
         tensor("encoder.conv2.weight", 1, [3, s, s]), tensor("encoder.conv2.bias", 0, [1, s])]

    def block(p, cross):
        out = []
        for a in ["attn"] + (["cross_attn"] if cross else []):
            for proj in ["query", "key", "value", "out"]:
                out.append(tensor("%s.%s.%s.weight" % (p, a, proj), 1, [s, s]))
                if proj != "key":
                    out.append(tensor("%s.%s.%s.bias" % (p, a, proj), 0, [s]))
            out += [tensor("%s.%s_ln.weight" % (p, a), 0, [s]), tensor("%s.%s_ln.bias" % (p, a), 0, [s])]
        out += [tensor(p + ".mlp.0.weight", mlp_type, [s, 4 * s]), tensor(p + ".mlp.0.bias", 0, [4 * s]),
                tensor(p + ".mlp.2.weight", 1, [4 * s, s]), tensor(p + ".mlp.2.bias", 0, [s]),
                tensor(p + ".mlp_ln.weight", 0, [s]), tensor(p + ".mlp_ln.bias", 0, [s])]
        return out

    for i in range(layers):
        t += block("encoder.blocks.%d" % i, False)
    t += [tensor("encoder.ln_post.weight", 0, [s]), tensor("encoder.ln_post.bias", 0, [s]),
          tensor("decoder.positional_embedding", 0, [s, 3]),
          tensor("decoder.token_embedding.weight", 1, [s, vocab])]
    for i in range(layers):
        t += block("decoder.blocks.%d" % i, True)
    t += [tensor("decoder.ln.weight", 0, [s]), tensor("decoder.ln.bias", 0, [s])]
    return h, b"".join(t)


def parakeet(d=4, heads=2, vocab=3, mels=4, n_fft=8, channels=2, kernel=3, pred=2, durations=2):
    h = i32(MAGIC, vocab, 5000, d, heads, 1, mels, 1, n_fft, 2, channels, kernel, pred, 1, durations, 10)
    bins = n_fft // 2 + 1
    h += i32(mels, bins) + bytes(4 * mels * bins) + i32(n_fft) + bytes(4 * n_fft)
    h += struct.pack("<%dI" % durations, *range(durations))
    pieces = ["<unk>".encode(), "\u2581a".encode(), b"b"][:vocab]
    h += i32(len(pieces)) + b"".join(i32(len(p)) + p for p in pieces)
    f = (mels - 1) // 2 + 1
    t = [tensor("encoder.pre_encode.conv.0.weight", 0, [3, 3, 1, channels]),
         tensor("encoder.pre_encode.conv.0.bias", 0, [1, 1, channels, 1]),
         tensor("encoder.pre_encode.out.weight", 1, [channels * f, d]),
         tensor("encoder.pre_encode.out.bias", 0, [d])]
    p = "encoder.layers.0."
    for n in ["norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"]:
        t += [tensor(p + n + ".weight", 0, [d]), tensor(p + n + ".bias", 0, [d])]
    for ff in ["feed_forward1", "feed_forward2"]:
        t += [tensor(p + ff + ".linear1.weight", 1, [d, 4 * d]), tensor(p + ff + ".linear2.weight", 1, [4 * d, d])]
    for proj in ["q", "k", "v", "out", "pos"]:
        t.append(tensor(p + "self_attn.linear_%s.weight" % proj, 1, [d, d]))
    t += [tensor(p + "self_attn.pos_bias_u", 0, [d // heads, heads]),
          tensor(p + "self_attn.pos_bias_v", 0, [d // heads, heads]),
          tensor(p + "conv.pointwise_conv1.weight", 1, [d, 2 * d]),
          tensor(p + "conv.depthwise_conv.weight", 0, [kernel, d]),
          tensor(p + "conv.pointwise_conv2.weight", 1, [d, d])]
    for stat in ["weight", "bias", "running_mean", "running_var"]:
        t.append(tensor(p + "conv.batch_norm." + stat, 0, [d]))
    t.append(tensor(p + "conv.batch_norm.num_batches_tracked", 0, []))
    t += [tensor("decoder.prediction.embed.weight", 1, [pred, vocab + 1]),
          tensor("decoder.prediction.dec_rnn.lstm.weight_ih_l0", 1, [pred, 4 * pred]),
          tensor("decoder.prediction.dec_rnn.lstm.weight_hh_l0", 1, [pred, 4 * pred]),
          tensor("decoder.prediction.dec_rnn.lstm.bias_h_l0", 0, [4 * pred]),
          tensor("joint.pred.weight", 1, [pred, 2]), tensor("joint.pred.bias", 0, [2]),
          tensor("joint.enc.weight", 1, [d, 2]), tensor("joint.enc.bias", 0, [2]),
          tensor("joint.joint_net.2.weight", 1, [2, vocab + 1 + durations]),
          tensor("joint.joint_net.2.bias", 0, [vocab + 1 + durations])]
    return h, b"".join(t)


def silero(window=512):
    """The 16 kHz Silero VAD header and its tensors (zeros), in the converter's order."""
    h = i32(MAGIC, 10) + b"silero-16k" + i32(6, 2, 0, window, 64, 4)
    layers = [(129, 128), (128, 64), (64, 64), (64, 128)]
    for n_in, n_out in layers:
        h += i32(n_in, n_out, 3)
    h += i32(128, 128, 128, 1)
    t = []
    for i, (n_in, n_out) in enumerate(layers):
        t += [tensor("_model.encoder.%d.reparam_conv.weight" % i, 1, [3, n_in, n_out]),
              tensor("_model.encoder.%d.reparam_conv.bias" % i, 0, [n_out])]
    t += [tensor("_model.decoder.rnn.weight_ih", 0, [128, 512]), tensor("_model.decoder.rnn.weight_hh", 0, [128, 512]),
          tensor("_model.decoder.rnn.bias_ih", 0, [512]), tensor("_model.decoder.rnn.bias_hh", 0, [512]),
          tensor("_model.decoder.decoder.2.weight", 1, [128]), tensor("_model.decoder.decoder.2.bias", 0, []),
          tensor("_model.stft.forward_basis_buffer", 1, [256, 1, 258])]
    return h, b"".join(t)


def main():
    os.makedirs(HERE, exist_ok=True)
    wh, wt = whisper()
    ph, pt = parakeet()
    sh, st = silero()
    qh, qt = whisper(s=32, layers=1, mels=1, mlp_type=8)
    seeds = {
        "whisper-valid.bin": wh + wt,
        "whisper-vocabulary-only.bin": wh,
        "whisper-truncated.bin": (wh + wt)[: len(wh) + 200],
        "whisper-bad-type.bin": wh + wt[:8] + i32(2) + wt[12:],
        "parakeet-valid.bin": ph + pt,
        "parakeet-truncated.bin": (ph + pt)[:-9],
        # A whole VAD file is 885 kB; small seeds keep the fuzzer's inputs short.
        "silero-truncated.bin": (sh + st)[: len(sh) + 1200],
        "silero-no-tensors.bin": sh,
        "silero-bad-window.bin": silero(window=256)[0] + st[:1200],
    }
    if len(qh + qt) < 20000:
        seeds["whisper-q8.bin"] = qh + qt
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
