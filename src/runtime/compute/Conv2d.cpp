#include "runtime/compute/Conv2d.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrune::runtime {

namespace {

using tag = dnnl::memory::format_tag;
using dt = dnnl::memory::data_type;

const dnnl::engine& cpuEngine()
{
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

dnnl::memory::dims dimsOf(std::int64_t n, std::int64_t c, std::int64_t h, std::int64_t w)
{
    return {n, c, h, w};
}

// `source` in the layout `desc` asks for: the same memory when it already has it, else a copy.
dnnl::memory inLayout(const dnnl::memory& source, const dnnl::memory::desc& desc, dnnl::stream& stream)
{
    if (source.get_desc() == desc)
        return source;
    dnnl::memory from = source;
    dnnl::memory converted(desc, cpuEngine());
    dnnl::reorder(from, converted).execute(stream, from, converted);
    return converted;
}

} // namespace

FeatureMaps::FeatureMaps(dnnl::memory memory)
    : memory_(std::move(memory))
{
    const dnnl::memory::dims dims = memory_.get_desc().dims();
    for (int i = 0; i < 4; ++i)
        dims_[i] = dims[static_cast<std::size_t>(i)];
}

FeatureMaps FeatureMaps::fromPlain(std::span<const float> values, std::int64_t batch, std::int64_t channels,
                                   std::int64_t height, std::int64_t width)
{
    if (batch <= 0 || channels <= 0 || height <= 0 || width <= 0 ||
        values.size() != static_cast<std::size_t>(batch * channels * height * width))
        throw std::invalid_argument("feature maps: the values do not match the shape");
    dnnl::memory memory({dimsOf(batch, channels, height, width), dt::f32, tag::nchw}, cpuEngine());
    std::memcpy(memory.get_data_handle(), values.data(), values.size_bytes());
    return FeatureMaps(std::move(memory));
}

std::vector<float> FeatureMaps::toPlain() const
{
    std::vector<float> out(static_cast<std::size_t>(dims_[0] * dims_[1] * dims_[2] * dims_[3]));
    if (out.empty())
        return out;
    dnnl::memory plain({dimsOf(dims_[0], dims_[1], dims_[2], dims_[3]), dt::f32, tag::nchw}, cpuEngine(),
                       out.data());
    dnnl::memory source = memory_;
    dnnl::stream stream(cpuEngine());
    dnnl::reorder(source, plain).execute(stream, source, plain);
    stream.wait();
    return out;
}

Conv2d::Conv2d(Conv2dWeights weights)
    : w_(std::move(weights))
{
    if (w_.in <= 0 || w_.out <= 0 || w_.kernel <= 0 || w_.stride <= 0 || w_.padding < 0)
        throw std::invalid_argument("convolution: channels, kernel and stride must be positive");
    if (w_.weight.size() != static_cast<std::size_t>(w_.out * w_.in * w_.kernel * w_.kernel))
        throw std::invalid_argument("convolution: the weight does not hold out × in × kernel × kernel values");
    if (w_.bias.empty())
        w_.bias.assign(static_cast<std::size_t>(w_.out), 0.0f);
    if (w_.bias.size() != static_cast<std::size_t>(w_.out))
        throw std::invalid_argument("convolution: the bias does not hold one value per output channel");
}

std::int64_t Conv2d::outputSize(std::int64_t inputSize) const
{
    const std::int64_t span = inputSize + 2 * w_.padding - w_.kernel;
    return span < 0 ? 0 : span / w_.stride + 1;
}

double Conv2d::multiplyAdds(std::int64_t height, std::int64_t width) const
{
    return static_cast<double>(outputSize(height) * outputSize(width)) * static_cast<double>(w_.out * w_.in) *
           w_.kernel * w_.kernel;
}

FeatureMaps Conv2d::forward(const FeatureMaps& x, bool relu) const
{
    const dnnl::memory::desc any(dimsOf(x.batch(), w_.out, outputSize(x.height()), outputSize(x.width())), dt::f32,
                                 tag::any);
    return run(x, any, nullptr, relu);
}

FeatureMaps Conv2d::forwardAdding(const FeatureMaps& x, FeatureMaps residual, bool relu) const
{
    if (residual.batch() != x.batch() || residual.channels() != w_.out ||
        residual.height() != outputSize(x.height()) || residual.width() != outputSize(x.width()))
        throw std::invalid_argument("convolution: the residual does not have the output's shape");
    const dnnl::memory::desc dst = residual.memory_.get_desc();
    return run(x, dst, &residual, relu);
}

FeatureMaps Conv2d::run(const FeatureMaps& x, const dnnl::memory::desc& dstDesc, FeatureMaps* residual,
                        bool relu) const
{
    if (x.empty() || x.channels() != w_.in)
        throw std::invalid_argument("convolution: the input has " + std::to_string(x.channels()) +
                                    " channels, the weight expects " + std::to_string(w_.in));
    if (outputSize(x.height()) == 0 || outputSize(x.width()) == 0)
        throw std::invalid_argument("convolution: the input is smaller than the kernel");
    dnnl::post_ops ops;
    if (residual)
        ops.append_sum(1.0f);
    if (relu)
        ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
    dnnl::primitive_attr attributes;
    attributes.set_post_ops(ops);

    const dnnl::memory::desc srcAny(dimsOf(x.batch(), w_.in, x.height(), x.width()), dt::f32, tag::any);
    const dnnl::memory::desc weightsAny(dimsOf(w_.out, w_.in, w_.kernel, w_.kernel), dt::f32, tag::any);
    const dnnl::memory::desc biasDesc({w_.out}, dt::f32, tag::x);
    const dnnl::memory::dims strides = {w_.stride, w_.stride};
    const dnnl::memory::dims pads = {w_.padding, w_.padding};
    const dnnl::convolution_forward::desc description(dnnl::prop_kind::forward_inference,
                                                      dnnl::algorithm::convolution_direct, srcAny, weightsAny,
                                                      biasDesc, dstDesc, strides, pads, pads);
    const dnnl::convolution_forward::primitive_desc primitive(description, attributes, cpuEngine());

    dnnl::stream stream(cpuEngine());
    const dnnl::memory src = inLayout(x.memory_, primitive.src_desc(), stream);
    const dnnl::memory weights = weightsFor(primitive.weights_desc());
    const dnnl::memory bias(biasDesc, cpuEngine(), const_cast<float*>(w_.bias.data()));
    dnnl::memory dst = residual ? residual->memory_ : dnnl::memory(primitive.dst_desc(), cpuEngine());
    dnnl::convolution_forward(primitive).execute(
        stream, {{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, weights}, {DNNL_ARG_BIAS, bias}, {DNNL_ARG_DST, dst}});
    stream.wait();
    return FeatureMaps(std::move(dst));
}

dnnl::memory Conv2d::weightsFor(const dnnl::memory::desc& desc) const
{
    const std::lock_guard lock(packed_->mutex);
    if (packed_->weights && packed_->weights.get_desc() == desc)
        return packed_->weights;
    dnnl::memory plain({dimsOf(w_.out, w_.in, w_.kernel, w_.kernel), dt::f32, tag::oihw}, cpuEngine(),
                       const_cast<float*>(w_.weight.data()));
    dnnl::memory packed(desc, cpuEngine());
    dnnl::stream stream(cpuEngine());
    dnnl::reorder(plain, packed).execute(stream, plain, packed);
    stream.wait();
    packed_->weights = packed;
    return packed;
}

} // namespace kestrune::runtime
