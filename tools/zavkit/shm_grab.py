"""Reads the X root window through the MIT shared-memory extension: the server copies the screen
into a segment we map, so a look at the whole screen costs the bench almost nothing (through the
plain protocol every byte crosses a socket and a Python parser, which starves the players on a
small machine). Only what the bench needs is declared here."""

import ctypes
import ctypes.util

import numpy as np

Z_PIXMAP = 2
IPC_PRIVATE = 0
IPC_CREAT = 0o1000
IPC_RMID = 0
ALL_PLANES = ctypes.c_ulong(-1 & 0xFFFFFFFFFFFFFFFF)


class XShmSegmentInfo(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int),
                ("shmaddr", ctypes.c_void_p), ("readOnly", ctypes.c_int)]


class XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage, which is all we read or set."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def _Libraries():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xext = ctypes.CDLL(ctypes.util.find_library("Xext") or "libXext.so.6")
    libc = ctypes.CDLL(None, use_errno=True)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    for name in ("XDefaultScreen", "XDefaultDepth", "XDisplayWidth", "XDisplayHeight"):
        getattr(x11, name).restype = ctypes.c_int
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    for name in ("XDefaultDepth", "XDisplayWidth", "XDisplayHeight"):
        getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDefaultVisual.restype = ctypes.c_void_p
    x11.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XRootWindow.restype = ctypes.c_ulong
    x11.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xext.XShmQueryExtension.argtypes = [ctypes.c_void_p]
    xext.XShmCreateImage.restype = ctypes.POINTER(XImage)
    xext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint,
                                     ctypes.c_int, ctypes.c_void_p,
                                     ctypes.POINTER(XShmSegmentInfo), ctypes.c_uint,
                                     ctypes.c_uint]
    xext.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(XShmSegmentInfo)]
    xext.XShmDetach.argtypes = [ctypes.c_void_p, ctypes.POINTER(XShmSegmentInfo)]
    xext.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XImage),
                                  ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    libc.shmget.restype = ctypes.c_int
    libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
    libc.shmat.restype = ctypes.c_void_p
    libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    libc.shmdt.argtypes = [ctypes.c_void_p]
    libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
    return x11, xext, libc


class ShmScreen:
    """The whole root window as a (height, width, 4) BGRX array that Grab() refreshes in place.
    Raises OSError when the display or the extension is not there."""

    def __init__(self, display_name):
        self.x11_, self.xext_, self.libc_ = _Libraries()
        self.display_ = self.x11_.XOpenDisplay(display_name.encode())
        if not self.display_:
            raise OSError(f"cannot open display {display_name}")
        if not self.xext_.XShmQueryExtension(self.display_):
            self.x11_.XCloseDisplay(self.display_)
            raise OSError("the X server has no MIT-SHM")
        screen = self.x11_.XDefaultScreen(self.display_)
        self.root_ = self.x11_.XRootWindow(self.display_, screen)
        width = self.x11_.XDisplayWidth(self.display_, screen)
        height = self.x11_.XDisplayHeight(self.display_, screen)
        self.info_ = XShmSegmentInfo()
        self.image_ = self.xext_.XShmCreateImage(
            self.display_, self.x11_.XDefaultVisual(self.display_, screen),
            self.x11_.XDefaultDepth(self.display_, screen), Z_PIXMAP, None,
            ctypes.byref(self.info_), width, height)
        image = self.image_.contents
        if image.bits_per_pixel != 32:
            raise OSError("the bench reads 32-bit screens only")
        size = image.bytes_per_line * height
        self.info_.shmid = self.libc_.shmget(IPC_PRIVATE, size, IPC_CREAT | 0o600)
        self.info_.shmaddr = self.libc_.shmat(self.info_.shmid, None, 0)
        # Marked for removal now, so it goes away with us whatever way we exit.
        self.libc_.shmctl(self.info_.shmid, IPC_RMID, None)
        image.data = self.info_.shmaddr
        self.xext_.XShmAttach(self.display_, ctypes.byref(self.info_))
        self.x11_.XSync(self.display_, 0)
        raw = (ctypes.c_ubyte * size).from_address(self.info_.shmaddr)
        self.pixels = np.ctypeslib.as_array(raw).reshape(
            height, image.bytes_per_line // 4, 4)[:, :width]
        self.size = (width, height)

    def Grab(self):
        if not self.xext_.XShmGetImage(self.display_, self.root_, self.image_, 0, 0, ALL_PLANES):
            raise OSError("XShmGetImage failed")
        return self.pixels

    def Close(self):
        if self.display_:
            self.xext_.XShmDetach(self.display_, ctypes.byref(self.info_))
            self.x11_.XSync(self.display_, 0)
            self.libc_.shmdt(self.info_.shmaddr)
            self.x11_.XCloseDisplay(self.display_)
            self.display_ = None
