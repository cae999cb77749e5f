/*
 * Named constructors for FormPart: text puts the value inline in data, while file sets a path to
 * stream from, along with the filename and content type, and leaves data empty.
 */
#include "http/request.hpp"

namespace tarmel::http {

FormPart FormPart::text(std::string name, std::string value) {
  FormPart p;
  p.name = std::move(name);
  p.data = std::move(value);
  return p;
}

FormPart FormPart::file(std::string name, std::string path, std::string filename,
                        std::string content_type) {
  FormPart p;
  p.name = std::move(name);
  p.path = std::move(path);
  p.filename = std::move(filename);
  p.content_type = std::move(content_type);
  return p;
}

}  // namespace tarmel::http
