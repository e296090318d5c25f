#include "runtime/ggml/GgmlContainer.h"

#include "runtime/ggml/ModelFileError.h"

#include <bit>
#include <cstring>
#include <limits>

namespace kestrune::runtime {

namespace {

static_assert(std::endian::native == std::endian::little, "the container is little-endian");

// The longest tensor name we accept; real names are well under 100 bytes.
constexpr std::size_t maxTensorNameLength = 1024;
constexpr int maxTensorDims = 4;

[[noreturn]] void truncated(std::string_view what, std::size_t offset, std::size_t needed,
                            std::size_t remaining)
{
    throw ModelFileError("model file is truncated: " + std::string(what) + " needs " +
                         std::to_string(needed) + " bytes at offset " + std::to_string(offset) +
                         " but only " + std::to_string(remaining) + " remain");
}

// a * b, or nothing when the product does not fit.
bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& out)
{
    return !__builtin_mul_overflow(a, b, &out);
}

std::vector<std::int64_t> significantExtents(const std::int64_t* ne, std::size_t count)
{
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (ne[i] != 1)
            out.push_back(ne[i]);
    }
    return out;
}

} // namespace

std::int32_t ByteReader::readI32(std::string_view what)
{
    return static_cast<std::int32_t>(readU32(what));
}

std::uint32_t ByteReader::readU32(std::string_view what)
{
    const auto bytes = readBytes(4, what);
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), 4);
    return value;
}

std::size_t ByteReader::readCount(std::string_view what)
{
    const std::int32_t value = readI32(what);
    if (value < 0)
        throw ModelFileError("model file is malformed: " + std::string(what) + " is negative (" +
                             std::to_string(value) + ")");
    return static_cast<std::size_t>(value);
}

std::span<const std::byte> ByteReader::readBytes(std::size_t count, std::string_view what)
{
    if (count > remaining())
        truncated(what, offset_, count, remaining());
    const auto out = bytes_.subspan(offset_, count);
    offset_ += count;
    return out;
}

std::vector<float> ByteReader::readFloats(std::size_t count, std::string_view what)
{
    if (count > remaining() / 4)
        truncated(what, offset_, count > std::numeric_limits<std::size_t>::max() / 4
                                     ? std::numeric_limits<std::size_t>::max()
                                     : count * 4,
                  remaining());
    const auto bytes = readBytes(count * 4, what);
    std::vector<float> out(count);
    if (count > 0)
        std::memcpy(out.data(), bytes.data(), count * 4);
    return out;
}

void readMagic(ByteReader& reader)
{
    if (reader.readU32("the magic number") != ggmlMagic)
        throw ModelFileError("not a ggml model file (wrong magic number)");
}

std::vector<std::string> readVocabulary(ByteReader& reader, std::size_t count)
{
    // Each token takes at least its 4-byte length, so a count beyond that cannot be real; checking
    // first keeps a forged count from reserving memory.
    if (count > reader.remaining() / 4)
        truncated("the vocabulary of " + std::to_string(count) + " tokens", reader.offset(),
                  count * 4, reader.remaining());
    std::vector<std::string> tokens;
    tokens.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string what = "vocabulary token " + std::to_string(i);
        const std::uint32_t length = reader.readU32(what);
        const auto bytes = reader.readBytes(length, what);
        tokens.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return tokens;
}

TensorTable TensorTable::read(ByteReader& reader)
{
    TensorTable table;
    while (!reader.atEnd()) {
        const std::string record = "tensor record " + std::to_string(table.entries_.size());
        const std::int32_t nDims = reader.readI32(record);
        const std::int32_t nameLength = reader.readI32(record);
        const std::int32_t typeCode = reader.readI32(record);
        if (nDims < 0 || nDims > maxTensorDims)
            throw ModelFileError("model file is malformed: " + record + " has " +
                                 std::to_string(nDims) + " dimensions (at most " +
                                 std::to_string(maxTensorDims) + " are supported)");
        if (nameLength <= 0 || static_cast<std::size_t>(nameLength) > maxTensorNameLength)
            throw ModelFileError("model file is malformed: " + record + " has a name length of " +
                                 std::to_string(nameLength));
        TensorView view;
        view.nDims = nDims;
        for (int i = 0; i < nDims; ++i) {
            view.ne[i] = reader.readI32(record);
            if (view.ne[i] <= 0)
                throw ModelFileError("model file is malformed: " + record + " has extent " +
                                     std::to_string(view.ne[i]) + " in dimension " +
                                     std::to_string(i));
        }
        const auto nameBytes = reader.readBytes(static_cast<std::size_t>(nameLength), record);
        std::string name(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
        const auto type = tensorTypeFromCode(typeCode);
        if (!type)
            throw ModelFileError("model file uses an unsupported tensor type " +
                                 std::to_string(typeCode) + " for tensor '" + name +
                                 "' (supported: F32, F16, Q5_0, Q5_1, Q8_0)");
        view.type = *type;
        if (view.ne[0] % blockLength(view.type) != 0)
            throw ModelFileError("model file is malformed: tensor '" + name + "' of type " +
                                 tensorTypeName(view.type) + " has a row of " +
                                 std::to_string(view.ne[0]) + " values, not a multiple of " +
                                 std::to_string(blockLength(view.type)));
        std::uint64_t size = static_cast<std::uint64_t>(view.ne[0] / blockLength(view.type));
        bool fits = multiply(size, blockBytes(view.type), size);
        for (int i = 1; i < 4 && fits; ++i)
            fits = multiply(size, static_cast<std::uint64_t>(view.ne[i]), size);
        if (!fits || size > reader.remaining())
            throw ModelFileError("model file is truncated: tensor '" + name + "' " +
                                 shapeString(view) + " " + tensorTypeName(view.type) +
                                 " needs more data than the file holds");
        view.nbytes = static_cast<std::size_t>(size);
        view.data = reader.readBytes(view.nbytes, name).data();
        if (table.index_.contains(name))
            throw ModelFileError("model file is malformed: tensor '" + name +
                                 "' appears more than once");
        table.index_.emplace(name, table.entries_.size());
        table.entries_.push_back(Entry{std::move(name), view});
    }
    return table;
}

const TensorView* TensorTable::find(std::string_view name) const
{
    const auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &entries_[it->second].view;
}

const TensorView& TensorTable::get(std::string_view name) const
{
    if (const TensorView* view = find(name))
        return *view;
    throw ModelFileError("model file is missing the tensor '" + std::string(name) + "'");
}

void TensorTable::requireShape(std::string_view name, std::initializer_list<std::int64_t> ne) const
{
    const TensorView& view = get(name);
    const auto expected = significantExtents(ne.begin(), ne.size());
    const auto actual = significantExtents(view.ne, 4);
    if (expected != actual) {
        TensorView wanted;
        wanted.nDims = static_cast<int>(ne.size());
        std::size_t i = 0;
        for (const auto extent : ne)
            wanted.ne[i++] = extent;
        throw ModelFileError("model file does not match its hyper-parameters: tensor '" +
                             std::string(name) + "' has shape " + shapeString(view) +
                             ", expected " + shapeString(wanted));
    }
}

std::string shapeString(const TensorView& view)
{
    std::string out = "[";
    for (int i = 0; i < view.nDims; ++i) {
        if (i > 0)
            out += ", ";
        out += std::to_string(view.ne[i]);
    }
    return out + "]";
}

} // namespace kestrune::runtime
