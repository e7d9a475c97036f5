#pragma once

#include <QString>

#include <optional>

// The user's choice of which builds of the program itself to accept.
struct UpdateManagerFilter {
    // Install self-updates without asking; the decision itself ignores it.
    bool installAutomatically = false;
    // Highest quality order value accepted (a lower value is a more stable
    // build); 10000 is the order value of the release quality.
    int qualityOrderLimit = 10000;
    // The only release branch accepted; no value accepts only builds without a branch.
    std::optional<QString> branch;

    UpdateManagerFilter() = default;
    UpdateManagerFilter(bool install, int qualityLimit, const std::optional<QString>& releaseBranch)
        : installAutomatically(install)
        , qualityOrderLimit(qualityLimit)
        , branch(releaseBranch)
    {
    }

    bool operator==(const UpdateManagerFilter& other) const
    {
        return installAutomatically == other.installAutomatically && qualityOrderLimit == other.qualityOrderLimit && branch == other.branch;
    }
    bool operator!=(const UpdateManagerFilter& other) const { return !(*this == other); }
};
