// The handler's own texts for OData script runs the server refused, written out so that
// tests compare against the words the user reads, not against the code that builds them.
#pragma once

#include <string>

namespace quarn::testing {

// The text for a refusal with status 400, and with 404 as well.
inline const std::string kOdata400Text =
    "(FM OData API 400 Error): Either OData access is not allowed for the full access account or "
    "the "
    "script name is invalid (script names with special characters or script names beginning with a "
    "number is not supported in FM OData API). To enable OData access for an account, in FileMaker "
    "Pro, go to File -> Manage -> Security and enable the fmodata extended privilege for the "
    "specified "
    "account.";

}  // namespace quarn::testing
