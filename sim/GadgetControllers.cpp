/*
 * Finds a free USB device controller in sysfs and offers small helpers that ask the kernel about
 * filesystems and mounts and write its attribute files. The choice works on the sorted list of
 * controllers and takes one for free when its function file gives an empty first line. The calls
 * that can refuse return false with one line of text in error; the plain queries just answer.
 */
#include "sim/GadgetControllers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace srx {
namespace sim {

namespace {

const char* const kUdcClass = "/sys/class/udc";

}  // namespace

std::vector<std::string> deviceControllers() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(kUdcClass)) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    // readdir promises no order; sorting makes the first free controller the same one on each run.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be read also gives an empty line, so chooseController looks a named
// controller up in the list first.
std::string controllerFunction(const std::string& controller) {
    std::ifstream in(std::string(kUdcClass) + "/" + controller + "/function");
    std::string line;
    std::getline(in, line);
    return line;
}

bool chooseController(const std::string& udc, std::string& chosen, std::string& error) {
    const std::vector<std::string> all = deviceControllers();
    if (all.empty()) {
        error = std::string("no USB device controller (") + kUdcClass +
                " is empty): load the board's, or dummy_hcd (modprobe dummy_hcd "
                "is_high_speed=0) for a host on this machine";
        return false;
    }
    if (!udc.empty()) {
        if (std::find(all.begin(), all.end(), udc) == all.end()) {
            error = "no USB device controller " + udc + " (there are:";
            for (const std::string& name : all) {
                error += " " + name;
            }
            error += ")";
            return false;
        }
        const std::string holder = controllerFunction(udc);
        if (!holder.empty()) {
            error = "USB device controller " + udc + " is in use (by " + holder + ")";
            return false;
        }
        chosen = udc;
        return true;
    }
    for (const std::string& name : all) {
        if (controllerFunction(name).empty()) {
            chosen = name;
            return true;
        }
    }
    error = "every USB device controller is in use";
    return false;
}

bool kernelHasFilesystem(const std::string& type) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.rfind('\t');
        // A line is "nodev", a tab and the type, or just a tab and the type, so the type is what
        // follows the last tab.
        if (line.substr(tab == std::string::npos ? 0 : tab + 1) == type) {
            return true;
        }
    }
    return false;
}

bool mountedAt(const std::string& path, const std::string& type) {
    std::ifstream in("/proc/self/mounts");
    std::string source, target, fsType, rest;
    // The rest of the line is read off so that the next round starts at a source again.
    while (in >> source >> target >> fsType && std::getline(in, rest)) {
        if (target == path && fsType == type) {
            return true;
        }
    }
    return false;
}

bool writeAttribute(const std::string& path, const std::string& text, std::string& error) {
    // Without O_CREAT a wrong path fails. The text goes out in one write, because the kernel takes
    // each write to an attribute as a whole value.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Kept before close, which may change errno.
    const int why = errno;
    if (fd >= 0) {
        close(fd);
    }
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(why);
    }
    return ok;
}

}  // namespace sim
}  // namespace srx
