#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::runtime::onnx {

// The protobuf wire format, read field by field. A reader of our own rather than the protobuf
// library: a model file needs a handful of messages of one schema, the bytes are untrusted and
// stay where the model was loaded (tensor payloads are viewed in place, never copied by a parser), and every
// length is checked against what remains.
enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

struct WireField {
    std::uint32_t number = 0;
    WireType type = WireType::varint;
    std::uint64_t value = 0;            // varint, fixed64 and fixed32 fields
    std::span<const std::byte> payload; // length-delimited fields

    std::int64_t asInt64() const { return static_cast<std::int64_t>(value); }
    float asFloat() const;
    std::string asString() const;
};

// A cursor over one message. Throws ModelFileError naming `message` for a truncated or malformed
// field (an overlong varint, a length past the end, the deprecated group wire types).
class WireReader {
public:
    WireReader(std::span<const std::byte> bytes, std::string_view message);

    // The next field, or false at the end of the message.
    bool next(WireField& field);

private:
    std::uint64_t readVarint();
    [[noreturn]] void fail(const std::string& what) const;

    std::span<const std::byte> bytes_;
    std::size_t offset_ = 0;
    std::string_view message_;
};

// Calls `visit(field)` for every field of the message.
template<class Visit>
void forEachField(std::span<const std::byte> bytes, std::string_view message, Visit visit)
{
    WireReader reader(bytes, message);
    WireField field;
    while (reader.next(field))
        visit(field);
}

// A repeated scalar field arrives packed (one length-delimited field) or as one field per value;
// these append either form to `out`, after checking the wire type.
void appendInt64s(const WireField& field, std::vector<std::int64_t>& out, std::string_view what);
void appendFloats(const WireField& field, std::vector<float>& out, std::string_view what);

// The field's payload, which must be length-delimited.
std::span<const std::byte> payloadOf(const WireField& field, std::string_view what);

} // namespace kestrune::runtime::onnx
