// The diagnostic-log submission framework, as a loadable module: loading it registers the class
// "QSASubmissionClient", whose instances answer `submit` with a success flag. Whether a
// submission succeeds is configured in "/etc/qsasubmission.conf" below the device root
// ("submit = 0" makes every submission fail); each submission appends one line to
// "/var/db/qsasubmission/submissions.log".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fundra/DeviceRoot.h"
#include "fundra/FKClass.h"

namespace {

class QSASubmissionClient final : public FKObject {
  public:
    std::string className() const override { return "QSASubmissionClient"; }

    bool submit() const {
        bool ok = configuredToSucceed();
        std::string log = FKDevicePath("/var/db/qsasubmission/submissions.log");
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(log).parent_path(), ignored);
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            std::string line = ok ? "submitted\n" : "failed\n";
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
        return ok;
    }

  private:
    static bool configuredToSucceed() {
        std::ifstream in(FKDevicePath("/etc/qsasubmission.conf"));
        std::string line;
        bool ok = true;
        while (std::getline(in, line)) {
            std::string compact;
            for (char c : line)
                if (c != ' ' && c != '\t') compact += c;
            if (compact.rfind("submit=", 0) != 0) continue;
            std::string v = compact.substr(7);
            ok = !(v == "0" || v == "no" || v == "false" || v == "off");
        }
        return ok;
    }
};

__attribute__((constructor)) void registerSubmissionClient() {
    FKRegisterClass(std::make_shared<FKClass>(
        "QSASubmissionClient", [] { return std::make_shared<const QSASubmissionClient>(); },
        std::map<std::string, FKClass::Method, std::less<>>{
            {"submit", [](const FKObjectPtr& self) {
                 auto client = std::dynamic_pointer_cast<const QSASubmissionClient>(self);
                 return client ? FKValue(client->submit()) : FKValue();
             }}}));
}

}  // namespace
