/*
 * Builds the error's JSON object from its code, message and status members.
 */
#include "common/api_error.hpp"

namespace kavelo {

OrderedJson ApiError::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["code"] = code;
  out["message"] = message;
  out["status"] = status;
  return out;
}

}  // namespace kavelo
