// How an operation's work is named in its BEGIN and END lines: the operation function,
// its class and the field values of the object it runs on, with every secret masked.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quarn::ops {

struct WorkDescription {
  std::string function;                                              // "branch"
  std::string class_name;                                            // "ModuleManager"
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();  // the object's fields
};

// "ModuleManager.branch {"file_name":"Invoices.fmp12","password":"*********"}": passwords,
// keys and tokens (by member name, at any depth) shown as "*********". Never fails.
std::string describe(const WorkDescription& work);

}  // namespace quarn::ops
