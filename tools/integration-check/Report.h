#pragma once

// What the checker found in one module, and the report in its three forms.

#include <cstddef>
#include <string>
#include <vector>

namespace integration_check {

enum class Severity { kError, kWarning };

struct Finding {
  Severity severity = Severity::kError;
  std::string rule;         // the rule's identifier, e.g. "command-length"
  std::string method;       // the method called, e.g. "GetLoadCommandList"
  std::string sent;         // the arguments, as a reader would write them
  std::string got;          // the result code and reply
  std::string message;      // the rule, said for this case
  std::size_t repeats = 1;  // the same rule broken by the same method, counted
};

struct ModuleReport {
  std::string module;
  std::vector<Finding> findings;
  std::size_t passed = 0;            // checks that held
  std::vector<std::string> methods;  // every method called, in first-call order
  std::string output;                // what the component printed itself
  bool completed = false;            // every check ran
  bool isolated = false;             // run in a component process of its own

  std::size_t Count(Severity severity) const;
  // Adds `finding`, or counts it on an earlier one of the same severity,
  // rule and method.
  void Add(Finding finding);
};

std::string TextReport(const std::vector<ModuleReport>& reports);
std::string JsonReport(const std::vector<ModuleReport>& reports);
std::string JunitReport(const std::vector<ModuleReport>& reports);

}  // namespace integration_check
