#pragma once

#include <string>
#include <vector>

namespace srx {
namespace sim {

// The USB device controllers (/sys/class/udc), by name.
std::vector<std::string> deviceControllers();
// What holds a controller ("USB Gadget filesystem", a configfs gadget's name); empty when free.
std::string controllerFunction(const std::string& controller);
// The controller to bind to: udc when named (it must exist and be free), else the first free
// one. False with one line in error.
bool chooseController(const std::string& udc, std::string& chosen, std::string& error);
// Whether the running kernel has a filesystem type (/proc/filesystems).
bool kernelHasFilesystem(const std::string& type);
// Whether a filesystem of this type is mounted at path.
bool mountedAt(const std::string& path, const std::string& type);
// A short text to a sysfs or configfs attribute; false with error naming it.
bool writeAttribute(const std::string& path, const std::string& text, std::string& error);

}  // namespace sim
}  // namespace srx
