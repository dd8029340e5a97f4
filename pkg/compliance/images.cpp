// The image list's search, sort and paging over the shared rows.
#include <algorithm>
#include <iterator>
#include <type_traits>

#include <fmt/format.h>

#include "pkg/compliance/demo.hpp"
#include "pkg/compliance/service.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/strfmt/ascii.hpp"

namespace ostrel::compliance {
namespace {

using platform::strfmt::asciiLower;

// Used when the caller asks for fewer than one row per page, zero and negatives included.
constexpr std::int64_t kDefaultPerPage = 25;

using Row = const ImageCompliance*;

// Orders the first `count` of `rows` by the key, ascending or, for "desc",
// descending; the rest stay in no particular order.
template <class Key>
void sortBy(std::vector<Row>& rows, std::size_t count, Key key, bool descending) {
  // `count` is the end of the requested page, not its length, so page 3 at 25 per page needs the
  // first 75 in order. With 200 matches that is under half and partial_sort orders just those 75;
  // with 100 matches everything is sorted. Neither sort is stable, so rows with equal keys have no
  // fixed order between calls.
  auto sortFirst = [&](auto less) {
    // A page near the start needs only its own rows in order.
    if (count < rows.size() / 2) {
      std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count), rows.end(), less);
    } else {
      std::sort(rows.begin(), rows.end(), less);
    }
  };
  if (descending) {
    // Descending swaps the arguments instead of negating the result, which keeps a strict weak
    // ordering: equal keys compare false both ways.
    sortFirst([&key](Row a, Row b) { return key(b) < key(a); });
  } else {
    sortFirst([&key](Row a, Row b) { return key(a) < key(b); });
  }
}

// Any field other than the four named, an empty one included, sorts by repository. Text keys
// compare as bytes, so letter case affects the order even though search ignores it.
void sortImages(std::vector<Row>& rows, std::size_t count, std::string_view field, bool descending) {
  if (field == "tag") return sortBy(rows, count, [](Row r) -> std::string_view { return r->Tag; }, descending);
  if (field == "score") return sortBy(rows, count, [](Row r) { return r->ComplianceScore; }, descending);
  if (field == "scanned") return sortBy(rows, count, [](Row r) { return r->LastScanned.point(); }, descending);
  if (field == "critical") return sortBy(rows, count, [](Row r) { return r->CriticalCVEs; }, descending);
  sortBy(rows, count, [](Row r) -> std::string_view { return r->Repository; }, descending);
}

}  // namespace

// Each folded entry holds the lowercased repository, tag, digest and registry of the row at the
// same index. They are made once per list, so every search of a cached, shared list reuses them.
ImageList::ImageList(ImageRows all) : rows(std::move(all)) {
  folded.reserve(rows.size());
  for (const auto& r : rows) {
    folded.push_back({asciiLower(r.Repository), asciiLower(r.Tag), asciiLower(r.Digest), asciiLower(r.Registry)});
  }
}

// Lowercases both sides on every call; an empty needle is found in any haystack.
bool containsInsensitive(std::string_view haystack, std::string_view needle) {
  return asciiLower(haystack).find(asciiLower(needle)) != std::string::npos;
}

Result<ImageListResponse> Service::GetImages(const Context& ctx, std::int64_t page, std::int64_t perPage,
                                             std::string_view sortField, std::string_view sortDir,
                                             std::string_view search) const {
  ImageListResponse out;
  // A built list is cached on the client and shared. A demo list is made per call and never
  // stored, so the next request tries the ledger again.
  auto built = buildImageList(ctx);
  if (built) {
    out.list = std::move(*built);
  } else {
    platform::log::printf("Compliance images: ledger unavailable ({}), returning demo data",
                          platform::log::escapeControls(built.error().message()));
    out.list = std::make_shared<const ImageList>(demoImages(clock_()));
    out.IsDemo = true;
  }

  // Images will hold pointers into this list's rows; out.list keeps the list alive as long as the
  // response lives.
  const ImageList& list = *out.list;
  // An empty search matches every row, because an empty string is found at position 0.
  const std::string needle = asciiLower(search);
  std::vector<Row> matched;
  matched.reserve(list.rows.size());
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const auto& fields = list.folded[i];
    if (std::any_of(fields.begin(), fields.end(), [&](const std::string& f) { return f.find(needle) != f.npos; })) {
      matched.push_back(&list.rows[i]);
    }
  }

  out.PerPage = perPage < 1 ? kDefaultPerPage : perPage;
  out.Page = page < 1 ? 1 : page;
  const auto total = static_cast<std::int64_t>(matched.size());
  out.Total = total;
  // Division rounded up: 47 matches at 25 per page give 1 + 1 = 2 pages.
  out.TotalPages = total / out.PerPage + (total % out.PerPage != 0 ? 1 : 0);
  // No matches leave Images unset, which appendJSON writes as null rather than an empty array.
  if (total == 0) return out;
  // (page - 1) x perPage, capped at the row count without overflowing.
  std::int64_t start = 0;
  if (__builtin_mul_overflow(out.Page - 1, out.PerPage, &start) || start > total) start = total;
  // The test PerPage > total - start never forms start + PerPage, so nothing overflows. With 47
  // matches at 25 per page, page 2 gives start 25 and end 47; page 3 has its start capped at 47
  // and comes out empty.
  const std::int64_t end = out.PerPage > total - start ? total : start + out.PerPage;
  // Only exactly "desc" sorts descending; any other direction, in any letter case, is ascending.
  sortImages(matched, static_cast<std::size_t>(end), sortField, sortDir == "desc");
  auto& images = out.Images.emplace();
  images.assign(matched.begin() + start, matched.begin() + end);
  return out;
}

namespace {

// Appends one row as a JSON object: its members in record order, each a
// text, a flag, an integer, a number or a time.
class RowWriter {
 public:
  explicit RowWriter(std::string& out) : out_(out) {}
  template <class T>
  void operator()(std::string_view key, const T& value) {
    // The first member opens the object and each later one is preceded by a comma.
    out_ += first_ ? '{' : ',';
    first_ = false;
    platform::json::appendString(out_, key);
    out_ += ':';
    if constexpr (std::is_same_v<T, std::string>) {
      platform::json::appendString(out_, value);
    } else if constexpr (std::is_same_v<T, bool>) {
      out_ += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      fmt::format_to(std::back_inserter(out_), "{}", value);
    } else if constexpr (std::is_same_v<T, double>) {
      platform::json::appendNumber(out_, value);
    } else {
      // Any other member type fails to compile, so a record that gains a field of a new type needs
      // a branch here.
      static_assert(std::is_same_v<T, Time>);
      platform::json::appendString(out_, value.rfc3339());
    }
  }
  // A record that visited no members is written as an empty object.
  void close() { out_ += first_ ? "{}" : "}"; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

void appendJSON(std::string& out, const ImageListResponse& page) {
  out += "{\"images\":";
  // Unset only when nothing matched; see GetImages.
  if (!page.Images) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < page.Images->size(); ++i) {
      if (i > 0) out += ',';
      RowWriter row(out);
      const_cast<ImageCompliance&>(*(*page.Images)[i]).visit(row);  // visit only reads
      row.close();
    }
    out += ']';
  }
  // The doubled brace is fmt's escape for the literal brace that closes the object; fmt writes the
  // flag as true or false.
  fmt::format_to(std::back_inserter(out), R"(,"total":{},"page":{},"perPage":{},"totalPages":{},"isDemo":{}}})",
                 page.Total, page.Page, page.PerPage, page.TotalPages, page.IsDemo);
}

}  // namespace ostrel::compliance
