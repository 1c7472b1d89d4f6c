#pragma once

class QApplication;

namespace qalvenor::window {

// Makes the application speak Arabic: Qt's own Arabic translation (message box buttons and the
// like), right-to-left reading, and the program's icon on every window it opens.
void PrepareApplication(QApplication& app);

}  // namespace qalvenor::window
