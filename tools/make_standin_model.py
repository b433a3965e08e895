#!/usr/bin/python3
"""Writes a tiny NeMo-style transducer that sherpa-onnx loads in milliseconds.

Usage: make_standin_model.py OUT_DIR [--no-metadata] [--encoder-mb N]

The encoder reduces each 80-bin frame to its mean log energy; the decoder turns the last token
into a one-hot vector; the joiner emits "hello" on the first loud frame and "world" on the first
quiet frame after it. A tone followed by silence decodes as "hello world", silence as nothing.
With --no-metadata the encoder lacks the metadata the library needs (a damaged model).
With --encoder-mb N the encoder carries N MB of weights that leave its output unchanged, so the
model takes about as long to load as a real one of that size.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
# Mean log-mel energy between silence (about -23) and a loud tone (above 0).
THRESHOLD = -8.0


def const(name, values, dtype=np.float32):
    arr = np.array(values, dtype=dtype)
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(arr, name + "_v"))


def save(graph, path, metadata):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="wendrix-standin")
    model.ir_version = 8
    for key, value in metadata.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, str(value)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def encoder(path, with_metadata, weight_mb=0):
    nodes = [helper.make_node("Identity", ["length"], ["encoded_lengths"])]
    weights = []
    if weight_mb:
        # outputs = mean + 0 * W[0 * length]: the weights are loaded, the output stays the same.
        count = int(weight_mb * 1000 * 1000 / 4)
        w = np.random.default_rng(3).normal(0.0, 1.0, count).astype(np.float32)
        weights.append(numpy_helper.from_array(w, "weights"))
        nodes += [
            helper.make_node("ReduceMean", ["audio_signal"], ["mean"], axes=[1], keepdims=1),
            const("zero_i", [0], np.int64),
            const("zero_f", [0.0]),
            helper.make_node("Mul", ["length", "zero_i"], ["index"]),
            helper.make_node("Gather", ["weights", "index"], ["picked"], axis=0),
            helper.make_node("Mul", ["picked", "zero_f"], ["nothing"]),
            helper.make_node("Add", ["mean", "nothing"], ["outputs"]),
        ]
    else:
        nodes.append(helper.make_node("ReduceMean", ["audio_signal"], ["outputs"], axes=[1], keepdims=1))
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", 80, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["N"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 1, "T"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"])],
        weights)
    metadata = {"vocab_size": 2, "subsampling_factor": 1, "normalize_type": "NA",
                "pred_rnn_layers": 1, "pred_hidden": 1} if with_metadata else {}
    save(graph, path, metadata)


def decoder(path):
    nodes = [
        const("eye", np.eye(3)),
        const("shape1", [1], np.int64),
        const("axes2", [2], np.int64),
        helper.make_node("Reshape", ["targets", "shape1"], ["flat"]),
        helper.make_node("Gather", ["eye", "flat"], ["row"], axis=0),      # (1, 3)
        helper.make_node("Unsqueeze", ["row", "axes2"], ["outputs"]),       # (1, 3, 1)
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Identity", ["states.1"], ["states"]),
        helper.make_node("Identity", ["onnx::Slice_3"], ["162"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [1, 1, 1]),
         helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [1, 1, 1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 3, 1]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [1, 1, 1]),
         helper.make_tensor_value_info("162", TensorProto.FLOAT, [1, 1, 1])])
    save(graph, path, {})


def joiner(path):
    nodes = [
        const("thr", [THRESHOLD]),
        const("big", [100.0]),
        const("one", [1.0]),
        const("shape_e", [1], np.int64),
        const("shape_d", [3], np.int64),
        const("i0", [0], np.int64),
        const("i1", [1], np.int64),
        const("i2", [2], np.int64),
        helper.make_node("Reshape", ["encoder_outputs", "shape_e"], ["e"]),
        helper.make_node("Reshape", ["decoder_outputs", "shape_d"], ["d"]),
        helper.make_node("Gather", ["d", "i0"], ["last_hello"], axis=0),
        helper.make_node("Gather", ["d", "i2"], ["at_start"], axis=0),
        helper.make_node("Sub", ["e", "thr"], ["loud"]),       # > 0 on a loud frame
        helper.make_node("Sub", ["thr", "e"], ["quiet"]),      # > 0 on a quiet frame
        # hello = start * loud - (1 - start) * 100
        helper.make_node("Mul", ["at_start", "loud"], ["h1"]),
        helper.make_node("Sub", ["one", "at_start"], ["not_start"]),
        helper.make_node("Mul", ["not_start", "big"], ["h2"]),
        helper.make_node("Sub", ["h1", "h2"], ["hello"]),
        # world = last_hello * quiet - (1 - last_hello) * 100
        helper.make_node("Mul", ["last_hello", "quiet"], ["w1"]),
        helper.make_node("Sub", ["one", "last_hello"], ["not_hello"]),
        helper.make_node("Mul", ["not_hello", "big"], ["w2"]),
        helper.make_node("Sub", ["w1", "w2"], ["world"]),
        helper.make_node("Sub", ["one", "one"], ["blank"]),
        helper.make_node("Concat", ["hello", "world", "blank"], ["cat"], axis=0),
        const("shape_out", [1, 1, 1, 3], np.int64),
        helper.make_node("Reshape", ["cat", "shape_out"], ["outputs"]),
    ]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, 1, 1]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, [1, 3, 1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, 3])])
    save(graph, path, {})


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_standin_model.py OUT_DIR [--no-metadata] [--encoder-mb N]")
    out, flags = sys.argv[1], sys.argv[2:]
    weight_mb = float(flags[flags.index("--encoder-mb") + 1]) if "--encoder-mb" in flags else 0
    os.makedirs(out, exist_ok=True)
    encoder(os.path.join(out, "encoder.int8.onnx"), "--no-metadata" not in flags, weight_mb)
    decoder(os.path.join(out, "decoder.int8.onnx"))
    joiner(os.path.join(out, "joiner.int8.onnx"))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
        f.write("\u2581hello 0\n\u2581world 1\n<blk> 2\n")


if __name__ == "__main__":
    main()
