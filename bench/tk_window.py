"""The same window in Python's tkinter, for the start-up benchmark: the example
tool's widgets in a themed window, reporting "ready" once drawn and idle."""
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
print("ready", flush=True)
