/* A program that links GTK and WebKitGTK as the desktop program does and does nothing: its
 * launch is the floor of any WebKitGTK program's start (loading and relocating the
 * libraries). */
int main(void) { return 0; }
