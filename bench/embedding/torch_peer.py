#!/usr/bin/python3
"""The peer of bench_embedding: the same BERT encoder in PyTorch on the CPU.

It loads the weights that bench_embedding exported from its model (binary32, in the order of
`tensors` below), embeds the same token lists in batches of the same size with torch's own
transformer encoder layers (in inference they take its fused fast path), and prints one line
"tokens_per_second <rate>" for the best of the timed rounds (each round embeds every text once). With --out it writes the pooled
vectors of the last round (binary32, one row per sequence) for bench_embedding to compare.
"""

import argparse
import os
import sys
import time


def _threads_asked():
    args = sys.argv
    for i, arg in enumerate(args[:-1]):
        if arg == "--threads":
            return args[i + 1]
    return "1"


# torch's BLAS (OpenBLAS on Debian) keeps a pool of threads of its own beside torch's OpenMP
# threads. Both get the count asked for, before torch loads: left at one per core, the BLAS
# threads fight the OpenMP ones and the peer runs 10-20x slower (measured). Idle OpenMP threads
# sleep instead of spinning, so that they leave the cores to the BLAS threads (measured: up to
# twice as fast on a busy machine, the same on an idle one). Anything else would be no fair peer.
os.environ["OPENBLAS_NUM_THREADS"] = os.environ["OMP_NUM_THREADS"] = _threads_asked()
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import torch  # noqa: E402


def tensors(a):
    e, f = a.width, a.feed_forward
    yield "token_embd", (a.vocab, e)
    yield "position_embd", (a.context, e)
    yield "token_types", (a.token_types, e)
    yield "embd_norm_w", (e,)
    yield "embd_norm_b", (e,)
    for layer in range(a.layers):
        for name, shape in (("qkv_w", (3 * e, e)), ("qkv_b", (3 * e,)), ("out_w", (e, e)),
                            ("out_b", (e,)), ("norm1_w", (e,)), ("norm1_b", (e,)),
                            ("up_w", (f, e)), ("up_b", (f,)), ("down_w", (e, f)),
                            ("down_b", (e,)), ("norm2_w", (e,)), ("norm2_b", (e,))):
            yield f"{layer}.{name}", shape


def load_weights(a):
    raw = np.fromfile(a.weights, dtype="<f4")
    out, at = {}, 0
    for name, shape in tensors(a):
        n = int(np.prod(shape))
        out[name] = torch.from_numpy(raw[at:at + n].reshape(shape).copy())
        at += n
    if at != raw.size:
        raise SystemExit(f"torch_peer: {a.weights} holds {raw.size} floats, the shapes {at}")
    return out


class Encoder(torch.nn.Module):
    def __init__(self, a, w):
        super().__init__()
        e = a.width
        self.tok = torch.nn.Embedding(a.vocab, e)
        self.pos = torch.nn.Embedding(a.context, e)
        self.typ = torch.nn.Embedding(a.token_types, e)
        self.norm = torch.nn.LayerNorm(e, eps=a.eps)
        self.layers = torch.nn.ModuleList(
            torch.nn.TransformerEncoderLayer(e, a.heads, a.feed_forward, dropout=0.0,
                                             activation="gelu", layer_norm_eps=a.eps,
                                             batch_first=True)
            for _ in range(a.layers))
        self.cls = a.pooling == "cls"
        with torch.no_grad():
            self.tok.weight.copy_(w["token_embd"])
            self.pos.weight.copy_(w["position_embd"])
            self.typ.weight.copy_(w["token_types"])
            self.norm.weight.copy_(w["embd_norm_w"])
            self.norm.bias.copy_(w["embd_norm_b"])
            for i, layer in enumerate(self.layers):
                g = lambda name: w[f"{i}.{name}"]
                layer.self_attn.in_proj_weight.copy_(g("qkv_w"))
                layer.self_attn.in_proj_bias.copy_(g("qkv_b"))
                layer.self_attn.out_proj.weight.copy_(g("out_w"))
                layer.self_attn.out_proj.bias.copy_(g("out_b"))
                layer.norm1.weight.copy_(g("norm1_w"))
                layer.norm1.bias.copy_(g("norm1_b"))
                layer.linear1.weight.copy_(g("up_w"))
                layer.linear1.bias.copy_(g("up_b"))
                layer.linear2.weight.copy_(g("down_w"))
                layer.linear2.bias.copy_(g("down_b"))
                layer.norm2.weight.copy_(g("norm2_w"))
                layer.norm2.bias.copy_(g("norm2_b"))

    def forward(self, ids):
        positions = torch.arange(ids.shape[1]).unsqueeze(0)
        x = self.norm(self.tok(ids) + self.pos(positions) + self.typ.weight[0])
        for layer in self.layers:
            x = layer(x)
        return x[:, 0] if self.cls else x.mean(dim=1)


def main():
    p = argparse.ArgumentParser()
    for name in ("width", "heads", "feed_forward", "layers", "vocab", "context", "token_types",
                 "tokens_per_text", "texts_per_batch", "threads", "rounds"):
        p.add_argument("--" + name, type=int, required=True)
    p.add_argument("--eps", type=float, required=True)
    p.add_argument("--pooling", choices=("cls", "mean"), required=True)
    p.add_argument("--weights", required=True)
    p.add_argument("--tokens", required=True)
    p.add_argument("--out")
    a = p.parse_args()

    torch.set_num_threads(a.threads)
    model = Encoder(a, load_weights(a)).eval()
    ids = torch.from_numpy(np.fromfile(a.tokens, dtype="<i4").astype(np.int64))
    ids = ids.reshape(-1, a.tokens_per_text)
    batches = torch.split(ids, a.texts_per_batch)
    best = float("inf")
    with torch.inference_mode():
        for round_ in range(a.rounds + 1):  # the first round warms up
            start = time.perf_counter()
            vectors = [model(b) for b in batches]
            elapsed = time.perf_counter() - start
            if round_ > 0:
                best = min(best, elapsed)
    if a.out:
        torch.cat(vectors).numpy().astype("<f4").tofile(a.out)
    print(f"tokens_per_second {ids.numel() / best:.1f}", flush=True)


if __name__ == "__main__":
    main()
