#pragma once

class MainWindow;

// Puts the full render widget in the main window once the 3D engine runs: its own render
// window, the scene "Main_Scene", the controller and projection kept in the settings, and
// the 3D mouse aimed at the window. Does nothing without the engine.
void createMainRenderView(MainWindow& window);
