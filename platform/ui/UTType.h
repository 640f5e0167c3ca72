// Uniform type identifiers (CoreServices' UTTypeCreatePreferredIdentifierForTag
// with the MIME-type tag class): the preferred identifier for a MIME type.
// Known types answer their public identifiers ("public.png", ...); any other
// MIME type answers a dynamic identifier "dyn.mime." followed by the MIME type,
// as the system invents one for types it does not know. Empty for an empty
// MIME type. Pure function; any thread.
#pragma once

#include <string>

std::string UTTypePreferredIdentifierForMIMEType(const std::string& mime_type);
