#pragma once
// `CAboutDlg`: the program's name and version.
#include <QDialog>

class CAboutDlg final : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
