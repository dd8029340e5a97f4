// The image list's search, sort and paging over the shared rows.
#include <algorithm>
#include <functional>

#include "pkg/compliance/demo.hpp"
#include "pkg/compliance/service.hpp"
#include "platform/log/log.hpp"

namespace ostrel::compliance {
namespace {

constexpr std::int64_t kDefaultPerPage = 25;

constexpr char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct FoldHash {
  std::size_t operator()(char c) const { return std::hash<char>{}(fold(c)); }
};
struct FoldEqual {
  bool operator()(char a, char b) const { return fold(a) == fold(b); }
};

// One needle searched in many haystacks, in time linear on average.
class FoldedSearch {
 public:
  explicit FoldedSearch(std::string_view needle)
      : needle_(needle), searcher_(needle.begin(), needle.end(), FoldHash{}, FoldEqual{}) {}
  bool in(std::string_view haystack) const {
    if (needle_.empty()) return true;
    if (needle_.size() > haystack.size()) return false;
    return std::search(haystack.begin(), haystack.end(), searcher_) != haystack.end();
  }

 private:
  std::string_view needle_;
  std::boyer_moore_horspool_searcher<std::string_view::const_iterator, FoldHash, FoldEqual> searcher_;
};

using Row = const ImageCompliance*;

// Orders rows ascending by `field`.
std::function<bool(Row, Row)> ascendingBy(std::string_view field) {
  if (field == "tag") return [](Row a, Row b) { return a->Tag < b->Tag; };
  if (field == "score") return [](Row a, Row b) { return a->ComplianceScore < b->ComplianceScore; };
  if (field == "scanned") return [](Row a, Row b) { return a->LastScanned.point() < b->LastScanned.point(); };
  if (field == "critical") return [](Row a, Row b) { return a->CriticalCVEs < b->CriticalCVEs; };
  return [](Row a, Row b) { return a->Repository < b->Repository; };
}

}  // namespace

bool containsInsensitive(std::string_view haystack, std::string_view needle) {
  return FoldedSearch(needle).in(haystack);
}

Result<ImageListResponse> Service::GetImages(std::int64_t page, std::int64_t perPage, std::string_view sortField,
                                             std::string_view sortDir, std::string_view search) const {
  ImageListResponse out;
  auto built = buildImageList();
  if (built) {
    out.rows = std::move(*built);
  } else {
    platform::log::printf("Compliance images: ledger unavailable ({}), returning demo data",
                          platform::log::escapeControls(built.error().message()));
    out.rows = std::make_shared<const ImageRows>(demoImages(clock_()));
    out.IsDemo = true;
  }

  std::vector<Row> matched;
  matched.reserve(out.rows->size());
  const FoldedSearch needle(search);
  for (const ImageCompliance& r : *out.rows) {
    if (needle.in(r.Repository) || needle.in(r.Tag) || needle.in(r.Digest) || needle.in(r.Registry)) {
      matched.push_back(&r);
    }
  }
  auto less = ascendingBy(sortField);
  if (sortDir == "desc") {
    std::sort(matched.begin(), matched.end(), [&less](Row a, Row b) { return less(b, a); });
  } else {
    std::sort(matched.begin(), matched.end(), less);
  }

  out.PerPage = perPage < 1 ? kDefaultPerPage : perPage;
  out.Page = page < 1 ? 1 : page;
  const auto total = static_cast<std::int64_t>(matched.size());
  out.Total = total;
  out.TotalPages = total / out.PerPage + (total % out.PerPage != 0 ? 1 : 0);
  if (total == 0) return out;
  // (page - 1) x perPage, capped at the row count without overflowing.
  std::int64_t start = 0;
  if (__builtin_mul_overflow(out.Page - 1, out.PerPage, &start) || start > total) start = total;
  const std::int64_t end = out.PerPage > total - start ? total : start + out.PerPage;
  auto& images = out.Images.emplace();
  images.assign(matched.begin() + start, matched.begin() + end);
  return out;
}

platform::json::Value toJson(const ImageListResponse& page) {
  platform::json::Value images(nullptr);
  if (page.Images) {
    images = platform::json::Value::array();
    images.get_ref<platform::json::Value::array_t&>().reserve(page.Images->size());
    for (const ImageCompliance* row : *page.Images) images.push_back(ledger::types::toJson(*row));
  }
  platform::json::Value out = platform::json::Value::object();
  out["images"] = std::move(images);
  out["total"] = page.Total;
  out["page"] = page.Page;
  out["perPage"] = page.PerPage;
  out["totalPages"] = page.TotalPages;
  out["isDemo"] = page.IsDemo;
  return out;
}

}  // namespace ostrel::compliance
