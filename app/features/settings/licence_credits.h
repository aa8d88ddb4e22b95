#pragma once

// The open-source software, models, fonts and native libraries this build uses, with their licences.

#include <QString>
#include <vector>

struct LicenceCredit {
    QString title;
    QString body;
};

// The credit sections of the licences screen, in display order.
const std::vector<LicenceCredit> &licenceCredits();

struct PackageLicence {
    QString package;
    QString licence;
};

// The packages linked into this build and their licences (the package licence list).
const std::vector<PackageLicence> &packageLicences();
