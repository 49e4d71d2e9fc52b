#include "corvora/RGApplicationWorkspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "fundra/DeviceRoot.h"

std::shared_ptr<RGApplicationWorkspace> RGApplicationWorkspace::defaultWorkspace() {
    static const auto shared = std::make_shared<RGApplicationWorkspace>();
    return shared;
}

void RGApplicationWorkspace::enumerateApplicationsOfType(
    int,
    const std::function<void(const std::shared_ptr<RGApplicationRecord>&, bool*)>& block) const {
    for (const auto& app : RGApplicationRecord::allApplications()) {
        if (app->isPlaceholder() || !app->isInstalled()) continue;
        bool stop = false;
        block(app, &stop);
        if (stop) return;
    }
}

bool RGApplicationWorkspace::openSensitiveURL(const std::string& url, const FKDictionary&) const {
    static std::mutex mu;
    std::lock_guard<std::mutex> guard(mu);
    std::string path = FKDevicePath(kRGOpenedURLJournalPath);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::string line = url + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    ::close(fd);
    return ok;
}

std::shared_ptr<RGExtorraProxy> RGExtorraProxy::extorraProxyForIdentifier(
    const std::string& identifier) {
    for (const auto& app : RGApplicationRecord::allApplications())
        for (const auto& plugin : app->plugins())
            if (plugin->bundleIdentifier() == identifier)
                return std::make_shared<RGExtorraProxy>(app, plugin);
    return nullptr;
}

std::string RGExtorraProxy::protocol() const {
    if (!extension_) return std::string();
    FKValue p = extension_->infoDictionary().objectForKey("PlexonProviderProtocol");
    return p.isString() ? *p.asString() : std::string();
}
