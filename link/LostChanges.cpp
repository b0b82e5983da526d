// The table of the changes whose answer may not come: for each, what tells whether it was done,
// whether it is sent again unseen, and how a person or a host checks it when no read tells.
#include <iterator>

#include "link/ComManager.h"

namespace srx {

namespace {

// The last four strings of a row are what checkAdvice joins: verb, command-line check, JSON check
// and closing words. The latter two may be null and are then left out; the first two must be real
// strings, because they are joined without a test. The row at the end also serves as changeRule's
// fallback, so the order matters there.
const ChangeRule kChangeRules[] = {
    {Change::Commit,
     "the configuration log's last record carries the commit's PC name and time: there, done; "
     "absent, not done (and sent again); the log unread: unknown",
     false, "check with", "-identify -commits", "\"controller_info_get\" with \"commits\"",
     "before committing again, and if it was, store the angles with -fa"},
    {Change::VariableWrite,
     "the variable is read back: the value asked for, done; another, not done; unread: unknown",
     true, "check with", "-g", "\"controller_cfg_get\"", nullptr},
    {Change::SensorVariableWrite,
     "the sensor's variable is read back: the value asked for, done; another, not done; unread: "
     "unknown",
     true, "check with", "-gs", "\"controller_cfg_get\"", nullptr},
    {Change::NodeIdAssignment,
     "whether a sensor answers at the ID, before and after: answering now and not before, done; "
     "not answering, not done; answering before too, unknown",
     true, "check with", "-identify", "\"controller_info_get\"", nullptr},
    {Change::NodeIdReset,
     "who answers at each ID after it: none, done (no sensor holds an ID); one still answering, "
     "not done; unread: unknown",
     true, "check with", "-identify", "\"controller_info_get\"", nullptr},
    {Change::SerialNumber,
     "the serial number is read back: the one asked for, done; another, not done; unread: "
     "unknown",
     true, "check with", "-gsn", "\"controller_info_get\"", nullptr},
    {Change::Password,
     "challenges with the new password, then the old one: the new accepted, done; the old "
     "accepted, not done; none before, variable 33: 1, done, 0, not done; otherwise unknown",
     true, "check with", "-vpwd and the new password", "\"password_check\"", nullptr},
    {Change::FactoryReset,
     "asked again with a new request (restoring the defaults again is harmless): answered that "
     "they are restored, done; an error again, refused or no answer, unknown",
     true, "reset it again with", "-sd", "\"factory_reset\"", "(doing it again is harmless)"},
    {Change::SensorFactoryReset, "no read tells: unknown", true, "reset it again with", "-sds",
     nullptr, "(doing it again is harmless)"},
    {Change::LogFormat,
     "both logs: empty, done (or they were empty already); records there, not done; unread: "
     "unknown",
     true, "check with", "-dc and -d, which find erased logs empty", "\"configurations_log_get\"",
     nullptr},
    {Change::AngleFix, "no read tells: unknown (doing it again is harmless)", true,
     "store the angles again with", "-fa", "\"controller_cfg_set\" with the same configuration",
     "(doing it again is harmless)"},
    {Change::TestFault, "no read tells: unknown", true, "check the system status with", "-gstatus",
     "\"status_get\"", nullptr},
};

}  // namespace

// The reference points into the static table, so it stays valid for the whole run and callers need
// not copy the row.
const ChangeRule& changeRule(Change change) {
    for (const ChangeRule& rule : kChangeRules) {
        if (rule.change == change) {
            return rule;
        }
    }
    // A Change value added without a row would silently get the advice of the last one, TestFault,
    // so add the row together with the value.
    return kChangeRules[std::size(kChangeRules) - 1];  // every change has its row
}

// SensorVariableWrite with arguments "5" gives: check with -gs 5 (JSON "controller_cfg_get").
// SensorFactoryReset without arguments has no JSON part: reset it again with -sds (doing it again
// is harmless).
std::string checkAdvice(Change change, const std::string& arguments) {
    const ChangeRule& rule = changeRule(change);
    std::string advice = std::string(rule.verb) + " " + rule.commandLineCheck;
    // Arguments land after the whole check text and before the JSON part. They read well where
    // that text ends in the option itself; in the Password row they would follow "and the new
    // password".
    if (!arguments.empty()) {
        advice += " " + arguments;
    }
    if (rule.jsonCheck != nullptr) {
        advice += std::string(" (JSON ") + rule.jsonCheck + ")";
    }
    if (rule.then != nullptr) {
        advice += std::string(" ") + rule.then;
    }
    return advice;
}

}  // namespace srx
