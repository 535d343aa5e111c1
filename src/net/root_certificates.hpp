#pragma once

#include <string_view>

namespace kavelo::net {

// The public web root authorities the launcher trusts, as PEM text compiled into the program.
extern const std::string_view root_certificates_pem;

}  // namespace kavelo::net
