// The built-in showcase data, fixed at start-up and served from memory:
//   GET /catalog/collections       {"collections":[six CatalogCollection]}
//   GET /catalog/collections/{id}  the one collection (ids compared exactly),
//                                  else 404 {"error":{"code":"NOT_FOUND",...}}
//   GET /scenarios                 {"result":[ten scenarios],"success":true}
#pragma once

#include "platform/http/handler.hpp"

namespace ostrel::app::express {

platform::http::Handler handleCatalogCollections();
platform::http::Handler handleCatalogCollection();
platform::http::Handler handleListScenarios();

}  // namespace ostrel::app::express
