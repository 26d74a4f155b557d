/*
 * Pairs a function name with the field values a ModuleManager holds when called.
 */
#include "api/module_work.h"

#include "dev/module_values.h"

namespace quarn::api {

ops::WorkDescription module_work(const dev::ModuleManager& module, std::string function) {
  return {std::move(function), "ModuleManager", dev::module_values(module.fields())};
}

}  // namespace quarn::api
