#include "runtime/onnx/ProtobufWire.h"

#include "runtime/ggml/ModelFileError.h"

#include <bit>
#include <cstring>

namespace kestrune::runtime::onnx {

namespace {

static_assert(std::endian::native == std::endian::little, "protobuf fixed-width values are little-endian");

[[noreturn]] void wrongType(std::string_view what)
{
    throw ModelFileError("model file is malformed: " + std::string(what) + " has the wrong wire type");
}

// Decodes the varint at `offset` and moves past it; returns null on success, else what is wrong.
const char* decodeVarint(std::span<const std::byte> bytes, std::size_t& offset, std::uint64_t& value)
{
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (offset >= bytes.size())
            return "a number runs past the end";
        const auto byte = static_cast<std::uint8_t>(bytes[offset++]);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return nullptr;
    }
    return "a number is longer than ten bytes";
}

} // namespace

float WireField::asFloat() const
{
    const auto bits = static_cast<std::uint32_t>(value);
    float out = 0.0f;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

std::string WireField::asString() const
{
    return std::string(reinterpret_cast<const char*>(payload.data()), payload.size());
}

WireReader::WireReader(std::span<const std::byte> bytes, std::string_view message)
    : bytes_(bytes)
    , message_(message)
{
}

void WireReader::fail(const std::string& what) const
{
    throw ModelFileError("model file is malformed: " + what + " in " + std::string(message_) + " at byte " +
                         std::to_string(offset_));
}

std::uint64_t WireReader::readVarint()
{
    std::uint64_t value = 0;
    if (const char* problem = decodeVarint(bytes_, offset_, value))
        fail(problem);
    return value;
}

bool WireReader::next(WireField& field)
{
    if (offset_ >= bytes_.size())
        return false;
    const std::uint64_t key = readVarint();
    const std::uint64_t number = key >> 3;
    if (number == 0 || number > 0x1fffffff)
        fail("a field number is out of range");
    field = WireField{};
    field.number = static_cast<std::uint32_t>(number);
    switch (key & 7) {
    case 0:
        field.type = WireType::varint;
        field.value = readVarint();
        break;
    case 1:
    case 5: {
        const std::size_t width = (key & 7) == 1 ? 8 : 4;
        if (bytes_.size() - offset_ < width)
            fail("a fixed-width value runs past the end");
        std::memcpy(&field.value, bytes_.data() + offset_, width);
        offset_ += width;
        field.type = width == 8 ? WireType::fixed64 : WireType::fixed32;
        break;
    }
    case 2: {
        const std::uint64_t length = readVarint();
        if (length > bytes_.size() - offset_)
            fail("a field of " + std::to_string(length) + " bytes runs past the end");
        field.type = WireType::lengthDelimited;
        field.payload = bytes_.subspan(offset_, static_cast<std::size_t>(length));
        offset_ += static_cast<std::size_t>(length);
        break;
    }
    default:
        fail("wire type " + std::to_string(key & 7) + " is not supported");
    }
    return true;
}

void appendInt64s(const WireField& field, std::vector<std::int64_t>& out, std::string_view what)
{
    if (field.type == WireType::varint) {
        out.push_back(field.asInt64());
        return;
    }
    if (field.type != WireType::lengthDelimited)
        wrongType(what);
    std::size_t offset = 0;
    while (offset < field.payload.size()) {
        std::uint64_t value = 0;
        if (const char* problem = decodeVarint(field.payload, offset, value))
            throw ModelFileError("model file is malformed: " + std::string(problem) + " in " + std::string(what));
        out.push_back(static_cast<std::int64_t>(value));
    }
}

void appendFloats(const WireField& field, std::vector<float>& out, std::string_view what)
{
    if (field.type == WireType::fixed32) {
        out.push_back(field.asFloat());
        return;
    }
    if (field.type != WireType::lengthDelimited)
        wrongType(what);
    if (field.payload.size() % 4 != 0)
        throw ModelFileError("model file is malformed: " + std::string(what) + " holds " +
                             std::to_string(field.payload.size()) + " bytes, not a whole number of floats");
    const std::size_t first = out.size();
    out.resize(first + field.payload.size() / 4);
    std::memcpy(out.data() + first, field.payload.data(), field.payload.size());
}

std::span<const std::byte> payloadOf(const WireField& field, std::string_view what)
{
    if (field.type != WireType::lengthDelimited)
        wrongType(what);
    return field.payload;
}

} // namespace kestrune::runtime::onnx
