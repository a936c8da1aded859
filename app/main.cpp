#include <QApplication>

#include <cstdio>

// The main window arrives with the workspace GUI; until then the entry point
// starts the Qt application and says what has been built.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::puts("TVK Lumarin: core libraries built; the main window is not built yet.");
    return 0;
}
