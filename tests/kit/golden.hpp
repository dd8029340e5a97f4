// Golden files: a reply checked byte for byte against a file in the source
// tree. OSTREL_UPDATE_GOLDEN=1 rewrites the file from the reply instead.
#pragma once

#include <filesystem>
#include <string_view>

namespace ostrel::tests::kit {

// Compares `actual` with $OSTREL_SOURCE_DIR/`file` (a GoogleTest failure
// naming the file when they differ).
void expectGolden(std::string_view actual, const std::filesystem::path& file);

}  // namespace ostrel::tests::kit
