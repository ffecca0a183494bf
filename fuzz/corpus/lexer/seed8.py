async def g():
    async for i in j:
        await i
    async with a: yield from b
