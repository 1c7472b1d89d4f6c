#pragma once

#include <QString>

#include "window/report.h"

class QMessageBox;

namespace qalvenor::window {

// The details of a report: the message again in Arabic, line by line, and under it the store's own
// words. Empty for a report without the store's words.
QString DetailsText(const Report& report);

// Gives `box` the report's details, in a box that the keyboard reaches (Tab, then the arrows read
// it line by line), so that a screen reader reads them too.
void SetDetails(QMessageBox& box, const Report& report);

}  // namespace qalvenor::window
