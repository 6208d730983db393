"""The same window in Python's tkinter, for the start-up benchmark: the example
tool's widgets in a themed window, reporting "ready" once drawn and idle."""
import resource
import tkinter as tk
from tkinter import ttk

root = tk.Tk()
style = ttk.Style(root)
style.theme_use("clam")
style.configure(".", background="#101218", foreground="#F7F5EF", fieldbackground="#1C1F27",
                font=("Segoe UI", 10))
style.configure("Title.TLabel", font=("Segoe UI Semibold", 17))
style.configure("Desc.TLabel", foreground="#A9AEBA")
style.configure("Accent.TButton", background="#FFD12E", foreground="#101218")
style.map("Accent.TButton", background=[("disabled", "#5C5326"), ("pressed", "#E6BC1F"),
                                         ("active", "#FFE066")])
root.configure(background="#101218")
root.title("أداة تجريبية — كلفارو")
root.geometry("1000x760")
root.minsize(780, 540)
# The chrome: brand header with the logo, names and a divider; footer with the
# rights lines and the version.
header = tk.Frame(root, bg="#15171E")
header.pack(side="top", fill="x")
tk.Frame(root, bg="#323745", height=1).pack(side="top", fill="x")
logo = tk.PhotoImage(file=__file__.rsplit("/", 2)[0] + "/resources/brand/logo_34.png")
tk.Label(header, image=logo, bg="#15171E", cursor="hand2").pack(side="right", padx=(10, 16), pady=10)
tk.Frame(header, bg="#323745", width=1).pack(side="right", fill="y", pady=14)
names = tk.Frame(header, bg="#15171E")
names.pack(side="right", padx=14)
tk.Label(names, text="أداة تجريبية", fg="#F7F5EF", bg="#15171E",
         font=("Segoe UI Semibold", 14)).pack(anchor="e")
tk.Label(names, text="الصور والتصميم", fg="#A9AEBA", bg="#15171E",
         font=("Segoe UI", 9)).pack(anchor="e")
tk.Frame(header, bg="#15171E").pack(side="left", padx=12)
bar = tk.Frame(root, bg="#15171E")
bar.pack(side="bottom", fill="x")
tk.Frame(root, bg="#323745", height=1).pack(side="bottom", fill="x")
for text, size, pad in (("جميع الحقوق محفوظة © كلفارو", 9, (0, 14)),
                        ("© 2026 Kelvaro. All rights reserved.", 9, 4), ("v1.1", 8, 8)):
    tk.Label(bar, text=text, fg="#A9AEBA", bg="#15171E", font=("Segoe UI", size)).pack(
        side="right", padx=pad, pady=6)
tk.Frame(bar, bg="#15171E").pack(side="left", padx=10)
content = ttk.Frame(root, padding=24)
content.pack(fill="both", expand=True)
ttk.Label(content, text="أداة تجريبية", style="Title.TLabel").pack(anchor="e")
ttk.Label(content, text="صفحة صغيرة من القطع المشتركة: عنوان، صفوف، اختيار ملف، ونتيجة.",
          style="Desc.TLabel", wraplength=640, justify="right").pack(anchor="e", pady=(2, 12))
row = ttk.Frame(content)
row.pack(fill="x", pady=4)
quality = tk.IntVar(value=90)
ttk.Label(row, text="الجودة").pack(side="right")
ttk.Entry(row, textvariable=quality, width=6, justify="center").pack(side="right", padx=(6, 14))
size = tk.StringVar(value="متوسط")
ttk.Label(row, text="المقاس").pack(side="right")
ttk.Combobox(row, textvariable=size, values=["صغير", "متوسط", "كبير"], state="readonly",
             width=10).pack(side="right", padx=6)
pick = ttk.Frame(content)
pick.pack(fill="x", pady=4)
path = tk.StringVar()
ttk.Button(pick, text="اختار").pack(side="left")
ttk.Entry(pick, textvariable=path).pack(side="left", fill="x", expand=True, padx=6)
ttk.Label(pick, text="الملف").pack(side="right")
ttk.Button(content, text="ابدأ", style="Accent.TButton").pack(anchor="e", pady=6)
ttk.Label(content, text="", wraplength=640, justify="right").pack(anchor="e", pady=6)
box = tk.Text(content, height=6, font=("Segoe UI", 10), wrap="word", relief="flat",
              bg="#1C1F27", fg="#F7F5EF", padx=10, pady=8)
box.tag_configure("r", justify="right")
box.pack(fill="both", expand=True, pady=6)
root.update()
main_ms = 1e3 * sum(resource.getrusage(resource.RUSAGE_THREAD)[:2])
all_ms = 1e3 * sum(resource.getrusage(resource.RUSAGE_SELF)[:2])
print(f"ready {main_ms:.1f} {all_ms:.1f}", flush=True)
