/* Small X11 helpers for the end-to-end tests under Xvfb.
 *
 *   glint-x11-tool grab ctrl+shift+b   holds a global key grab, as another
 *                                      program would; prints "ready" or "taken"
 *   glint-x11-tool netwm               plays the window manager's part of
 *                                      _NET_WM_STATE requests (Xvfb runs none),
 *                                      so that a window's state can be read back
 *   glint-x11-tool shot X Y W H FILE   writes that part of the screen, as the
 *                                      user sees it, to FILE as a PPM image: a
 *                                      fraction of the time of a whole screen
 *
 * grab and netwm run until killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

/* The first X error code seen once the handler is installed; 0 means none. */
static int grab_error = 0;

static int on_error(Display *d, XErrorEvent *e) {
  (void)d;
  /* Returning 0 keeps Xlib's default handler out of it, since that handler would end the process
     on a BadAccess. */
  if (!grab_error) grab_error = e->error_code;
  return 0;
}

static int grab(Display *d, const char *spec) {
  char *copy = strdup(spec);
  unsigned mods = 0;
  KeySym sym = NoSymbol;
  /* Modifier names match without regard to case, and any other token is taken as the key, the last
     one winning. So ctrl+shift+b gives ControlMask|ShiftMask with keysym b. */
  for (char *tok = strtok(copy, "+"); tok; tok = strtok(NULL, "+")) {
    if (!strcasecmp(tok, "ctrl")) mods |= ControlMask;
    else if (!strcasecmp(tok, "shift")) mods |= ShiftMask;
    else if (!strcasecmp(tok, "alt")) mods |= Mod1Mask;
    else if (!strcasecmp(tok, "super")) mods |= Mod4Mask;
    else sym = XStringToKeysym(tok);
  }
  free(copy);
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
  if (!code) {
    fprintf(stderr, "unknown key in %s\n", spec);
    return 2;
  }
  Window root = DefaultRootWindow(d);
  /* The same key is grabbed with Lock and Mod2 each off and on, so the grab holds whatever state
     those locks are in. */
  const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  XSetErrorHandler(on_error);
  for (int i = 0; i < 4; ++i) XGrabKey(d, code, mods | locks[i], root, False, GrabModeAsync, GrabModeAsync);
  /* XSync waits for the server, so a BadAccess from a key another client already grabbed reaches
     on_error before grab_error is read. */
  XSync(d, False);
  puts(grab_error ? "taken" : "ready");
  fflush(stdout);
  if (grab_error) return 1;
  /* Events are read and dropped only to keep the connection open, and with it the grab. */
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
  }
}

/* action follows _NET_WM_STATE: 0 removes, 1 adds and 2 toggles each of a and b. A zero atom is
   skipped. */
static void apply_state(Display *d, Window w, long action, Atom a, Atom b, Atom net_wm_state) {
  Atom *old = NULL;
  Atom type;
  int format;
  unsigned long n = 0, after;
  XGetWindowProperty(d, w, net_wm_state, 0, 64, False, XA_ATOM, &type, &format, &n, &after,
                     (unsigned char **)&old);
  /* At most 64 atoms are read and two more may be added, hence 66 slots. */
  Atom list[66];
  unsigned long count = 0;
  for (unsigned long i = 0; old && i < n && count < 64; ++i) list[count++] = old[i];
  if (old) XFree(old);
  Atom wanted[2] = {a, b};
  for (int k = 0; k < 2; ++k) {
    if (!wanted[k]) continue;
    unsigned long at = count;
    for (unsigned long i = 0; i < count; ++i)
      if (list[i] == wanted[k]) at = i;
    const int present = at < count;
    const int on = action == 1 || (action == 2 && !present);
    if (on && !present) list[count++] = wanted[k];
    /* Removal moves the last atom into the gap, so the order of the list is not kept. */
    if (!on && present) list[at] = list[--count];
  }
  XChangeProperty(d, w, net_wm_state, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, (int)count);
  XFlush(d);
}

static int netwm(Display *d) {
  Window root = DefaultRootWindow(d);
  Atom net_wm_state = XInternAtom(d, "_NET_WM_STATE", False);
  /* State requests are sent to the root window with substructure masks, and selecting
     SubstructureNotify here lets them reach this client. */
  XSelectInput(d, root, SubstructureNotifyMask);
  puts("ready");
  fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == ClientMessage && ev.xclient.message_type == net_wm_state && ev.xclient.format == 32)
      apply_state(d, ev.xclient.window, ev.xclient.data.l[0], (Atom)ev.xclient.data.l[1],
                  (Atom)ev.xclient.data.l[2], net_wm_state);
  }
}

static int shot(Display *d, char **argv) {
  const int x = atoi(argv[0]), y = atoi(argv[1]);
  const unsigned w = (unsigned)atoi(argv[2]), h = (unsigned)atoi(argv[3]);
  XImage *img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
  if (!img) {
    fprintf(stderr, "cannot read the screen\n");
    return 1;
  }
  FILE *f = fopen(argv[4], "wb");
  if (!f) {
    perror(argv[4]);
    XDestroyImage(img);
    return 1;
  }
  fprintf(f, "P6\n%u %u\n255\n", w, h);
  for (unsigned row = 0; row < h; ++row) {
    for (unsigned col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(img, (int)col, (int)row);
      /* The shifts assume 8-bit channels at bits 16, 8 and 0, as on a 24-bit TrueColor screen. */
      const unsigned char rgb[3] = {(unsigned char)((p & img->red_mask) >> 16),
                                    (unsigned char)((p & img->green_mask) >> 8), (unsigned char)(p & img->blue_mask)};
      fwrite(rgb, 1, 3, f);
    }
  }
  XDestroyImage(img);
  return fclose(f) == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  /* Exit codes: 2 for wrong usage, no display or an unknown key; 1 when the grab is taken or the
     shot fails. */
  if (argc == 3 && !strcmp(argv[1], "grab")) return grab(d, argv[2]);
  if (argc == 2 && !strcmp(argv[1], "netwm")) return netwm(d);
  if (argc == 7 && !strcmp(argv[1], "shot")) return shot(d, argv + 2);
  fprintf(stderr, "usage: %s grab MODS+KEY | netwm | shot X Y W H FILE\n", argv[0]);
  return 2;
}
